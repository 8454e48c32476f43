/*
 * Fixture of the XA tests: an XA data source whose XA connection hands out
 * its Connection but refuses its XAResource; what the agent closes of them
 * is noted in the system property tvxtest.halfxa.closed.
 */
package tvxtest;

import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.SQLException;
import javax.sql.XAConnection;
import javax.sql.XADataSource;

public class HalfXaSource extends BaseSource implements XADataSource {
    public void setURL(String url) {}

    static void closed(String what) {
        String before = System.getProperty("tvxtest.halfxa.closed", "");
        System.setProperty("tvxtest.halfxa.closed", before.isEmpty() ? what : before + "," + what);
    }

    public XAConnection getXAConnection() throws SQLException {
        return getXAConnection(null, null);
    }

    public XAConnection getXAConnection(String user, String password) throws SQLException {
        Connection connection = (Connection) Proxy.newProxyInstance(
            HalfXaSource.class.getClassLoader(), new Class<?>[] {Connection.class},
            (proxy, method, args) -> {
                if (method.getName().equals("close")) {
                    closed("connection");
                }
                return null;
            });
        return (XAConnection) Proxy.newProxyInstance(
            HalfXaSource.class.getClassLoader(), new Class<?>[] {XAConnection.class},
            (proxy, method, args) -> {
                switch (method.getName()) {
                case "getConnection":
                    return connection;
                case "getXAResource":
                    throw new SQLException("no resource here", "08004");
                case "close":
                    closed("xa");
                    return null;
                default:
                    return null;
                }
            });
    }
}
