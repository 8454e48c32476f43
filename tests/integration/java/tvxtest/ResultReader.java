package tvxtest;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;

/*
 * The independent reader of the cursor tests, run as a process of its own:
 * connects through JDBC directly (url, user, password), runs each further
 * argument as a query and writes every row of its fully ordered result to
 * standard output, values as getString gives them ("NULL" for NULL),
 * separated by 0x1f, each row ended by 0x1e, each result by a new line.
 */
public final class ResultReader {
    private ResultReader() {}

    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder();
        try (Connection conn = DriverManager.getConnection(args[0], args[1], args[2])) {
            for (int q = 3; q < args.length; q++) {
                try (Statement st = conn.createStatement(); ResultSet rs = st.executeQuery(args[q])) {
                    int n = rs.getMetaData().getColumnCount();
                    while (rs.next()) {
                        for (int c = 1; c <= n; c++) {
                            if (c > 1)
                                out.append('\u001f');
                            String v = rs.getString(c);
                            out.append(v == null ? "NULL" : v);
                        }
                        out.append('\u001e');
                    }
                }
                out.append('\n');
            }
        }
        System.out.print(out);
        System.out.flush();
    }
}
