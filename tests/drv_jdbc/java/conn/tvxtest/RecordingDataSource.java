/*
 * Fixture of the connection tests: a data source that notes every setter
 * the agent calls with its argument type and value.
 */
package tvxtest;

import java.sql.Connection;
import javax.sql.DataSource;

public class RecordingDataSource extends BaseSource implements DataSource {
    /* Both a String and an int form: the String one is to be chosen. */
    public void setServerName(String v) { note("setServerName(String " + v + ")"); }
    public void setServerName(int v) { note("setServerName(int " + v + ")"); }
    public void setPortNumber(int v) { note("setPortNumber(int " + v + ")"); }
    public void setSsl(boolean v) { note("setSsl(boolean " + v + ")"); }
    public void setUrl(String v) { note("setUrl(String " + v + ")"); }
    public void setFlag() { note("setFlag()"); }
    public void setBroken(String v) { throw new IllegalStateException("broken " + v.length()); }

    public Connection getConnection() { return getConnection(null, null); }
    public Connection getConnection(String user, String password) {
        note("getConnection(" + user + "," + (password == null ? "null" : "***") + ")");
        return FixtureDriver.proxy("plain", null);
    }
}
