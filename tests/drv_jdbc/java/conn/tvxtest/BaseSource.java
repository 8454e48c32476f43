/*
 * Fixture of the connection tests: what every data source of the fixtures
 * has in common, and a record of the calls the agent made on them.
 */
package tvxtest;

import java.io.PrintWriter;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.logging.Logger;

public abstract class BaseSource implements javax.sql.CommonDataSource {
    private static final StringBuilder calls = new StringBuilder();

    static synchronized void note(String call) {
        if (calls.length() > 0) {
            calls.append(';');
        }
        calls.append(call);
    }

    /* The calls since the last look, ';' between them. */
    public static synchronized String calls() {
        String all = calls.toString();
        calls.setLength(0);
        return all;
    }

    public PrintWriter getLogWriter() { return null; }
    public void setLogWriter(PrintWriter out) {}
    public void setLoginTimeout(int seconds) {}
    public int getLoginTimeout() { return 0; }
    public Logger getParentLogger() throws SQLFeatureNotSupportedException {
        throw new SQLFeatureNotSupportedException();
    }
    public <T> T unwrap(Class<T> iface) throws SQLException { throw new SQLException("no"); }
    public boolean isWrapperFor(Class<?> iface) { return false; }
}
