/*
 * Fixture of the XA tests: an XA data source that refuses every XA
 * connection, so that a failed XA open can be seen to keep the client's
 * ordinary connection.
 */
package tvxtest;

import java.sql.SQLException;
import javax.sql.XAConnection;
import javax.sql.XADataSource;

public class RefusingXaSource extends BaseSource implements XADataSource {
    public void setURL(String url) {}

    public XAConnection getXAConnection() throws SQLException {
        throw new SQLException("no XA connection here", "08004");
    }

    public XAConnection getXAConnection(String user, String password) throws SQLException {
        throw new SQLException("no XA connection here", "08004");
    }
}
