/*
 * Fixture of the connection tests: a data source that refuses every
 * connection and weighs something, and a count of its instances that are
 * still reachable, to see that a failed connect keeps none of them.
 */
package tvxtest;

import java.lang.ref.WeakReference;
import java.sql.Connection;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import javax.sql.DataSource;

public class FailingDataSource extends BaseSource implements DataSource {
    private static final List<WeakReference<FailingDataSource>> made = new ArrayList<>();
    private final byte[] ballast = new byte[64 * 1024];

    public FailingDataSource() {
        synchronized (made) {
            made.add(new WeakReference<>(this));
        }
    }

    public void setName(String name) { ballast[0] = (byte) name.length(); }

    public Connection getConnection() throws SQLException { return getConnection(null, null); }
    public Connection getConnection(String user, String password) throws SQLException {
        throw new SQLException("refused on purpose", "08001", 7);
    }

    /* Instances still reachable after collecting; the list is emptied. */
    public static int alive() {
        for (int i = 0; i < 3; i++) {
            System.gc();
        }
        int n = 0;
        synchronized (made) {
            for (WeakReference<FailingDataSource> r : made) {
                if (r.get() != null) n++;
            }
            made.clear();
        }
        return n;
    }

    /* Bytes of the heap in use after collecting. */
    public static long used() {
        for (int i = 0; i < 3; i++) {
            System.gc();
        }
        Runtime r = Runtime.getRuntime();
        return r.totalMemory() - r.freeMemory();
    }
}
