/*
 * Fixture of the JDBC backend's tests: methods that fail the ways a driver
 * fails, and a look at the VM from inside.
 */
package tvxtest;

import java.lang.management.ManagementFactory;
import java.sql.SQLException;
import java.sql.SQLWarning;

public class Thrower {
    public void sql(String message, String state, int code) throws SQLException {
        throw new SQLException(message, state, code);
    }

    public void runtime(String message) {
        throw new RuntimeException(message);
    }

    public void warning() throws SQLWarning {
        throw new SQLWarning("careful", "01000");
    }

    public int warningNumber() throws SQLWarning {
        throw new SQLWarning("careful", "01000");
    }

    public String warningText() throws SQLWarning {
        throw new SQLWarning("careful", "01000");
    }

    public String echo(String text) {
        return text;
    }

    public String repeat(String text, int times) {
        StringBuilder all = new StringBuilder();
        for (int i = 0; i < times; i++) {
            all.append(text);
        }
        return all.toString();
    }

    public int liveThreads() {
        return ManagementFactory.getThreadMXBean().getThreadCount();
    }
}
