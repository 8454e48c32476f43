import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.sql.Timestamp;

/*
 * The direct path of jdbc_fetch_throughput: fills the benchmark table of an
 * H2 database file, or reads it whole through JDBC with the getters the
 * agent's fetch calls for the table's columns (getInt, getString,
 * getDouble, getString for the BIGINT's numeric text, getTimestamp and its
 * fields), and prints the seconds of the best of two passes.
 *
 *   java DirectFetch URL fill ROWS | URL fetch
 */
public final class DirectFetch {
    private DirectFetch() {}

    @SuppressWarnings("deprecation")
    public static void main(String[] args) throws Exception {
        try (Connection c = DriverManager.getConnection(args[0], "sa", "")) {
            if (args[1].equals("fill")) {
                int rows = Integer.parseInt(args[2]);
                try (Statement s = c.createStatement()) {
                    s.execute("DROP TABLE IF EXISTS big");
                    s.execute("CREATE TABLE big(a INTEGER, b VARCHAR(20), c DOUBLE, d BIGINT, e TIMESTAMP)");
                }
                c.setAutoCommit(false);
                try (PreparedStatement p = c.prepareStatement("INSERT INTO big VALUES (?, ?, ?, ?, ?)")) {
                    for (int i = 0; i < rows; i++) {
                        p.setInt(1, i);
                        p.setString(2, "row " + i);
                        p.setDouble(3, i * 0.5);
                        p.setLong(4, 1000000000L * i);
                        p.setTimestamp(5, new Timestamp(1000000000000L + 1000L * i));
                        p.addBatch();
                        if (i % 1000 == 999)
                            p.executeBatch();
                    }
                    p.executeBatch();
                }
                c.commit();
                return;
            }
            double best = Double.MAX_VALUE;
            long rows = 0;
            for (int pass = 0; pass < 2; pass++) {
                long start = System.nanoTime();
                rows = 0;
                long sink = 0;
                try (Statement s = c.createStatement();
                     ResultSet rs = s.executeQuery("SELECT a, b, c, d, e FROM big")) {
                    while (rs.next()) {
                        sink += rs.getInt(1);
                        rs.wasNull();
                        String b = rs.getString(2);
                        rs.wasNull();
                        sink += (long) rs.getDouble(3);
                        rs.wasNull();
                        String d = rs.getString(4);
                        rs.wasNull();
                        Timestamp e = rs.getTimestamp(5);
                        rs.wasNull();
                        sink += b.length() + d.length() + e.getYear() + e.getMonth() + e.getDate()
                                + e.getHours() + e.getMinutes() + e.getSeconds() + e.getNanos();
                        rows++;
                    }
                }
                double s = (System.nanoTime() - start) / 1e9;
                if (s < best)
                    best = s;
                if (sink == 42)
                    System.err.println("");
            }
            System.out.println(rows + " " + best);
        }
    }
}
