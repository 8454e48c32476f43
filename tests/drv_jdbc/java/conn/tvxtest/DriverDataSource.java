/*
 * Fixture of the connection tests: a class that is a Driver and a data
 * source at once (it is to be opened as a driver).
 */
package tvxtest;

import java.sql.Connection;
import java.sql.Driver;
import java.sql.DriverPropertyInfo;
import java.sql.SQLFeatureNotSupportedException;
import java.util.Properties;
import java.util.logging.Logger;
import javax.sql.DataSource;

public class DriverDataSource extends BaseSource implements Driver, DataSource {
    public Connection connect(String url, Properties info) {
        note("Driver.connect(" + url + ")");
        return FixtureDriver.proxy("plain", null);
    }
    public Connection getConnection() { return getConnection(null, null); }
    public Connection getConnection(String user, String password) {
        note("DataSource.getConnection");
        return FixtureDriver.proxy("plain", null);
    }
    public boolean acceptsURL(String url) { return true; }
    public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
        return new DriverPropertyInfo[0];
    }
    public int getMajorVersion() { return 1; }
    public int getMinorVersion() { return 0; }
    public boolean jdbcCompliant() { return false; }
    public Logger getParentLogger() throws SQLFeatureNotSupportedException {
        throw new SQLFeatureNotSupportedException();
    }
}
