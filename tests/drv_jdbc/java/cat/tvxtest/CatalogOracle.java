package tvxtest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;

/**
 * The independent reader of the catalog tests: repeats the last catalog
 * call that CatalogLog recorded on the driver's own DatabaseMetaData and
 * writes its rows as an ODBC client should see them, by layouts and
 * mappings written down here a second time: a cell a line's field
 * (separated by '|', "-" for NULL), rows one a line. Also the procedures
 * and their parameters of the fixture schemas.
 */
public final class CatalogOracle {
    private CatalogOracle() {}

    /* Per kind from 1: a letter a column, t text, s smallint, i integer, b
     * smallint that a non-SMALLINT driver column turns into a byte. */
    private static final String[] LAYOUTS = {
        "", "tsitttsbsbbbtssssss", "ttttsstiisssttssiit", "ttttt", "tttbttssttiit", "tttsssts",
        "ttttstiisssttssiit", "ststiiss", "ttttst", "ttttttttssstts", "ttttttt", "tttttttt",
    };
    /* The driver columns each kind reads at most. */
    private static final int[] SOURCE_LIMIT = {0, 18, 13, 99, 99, 99, 99, 99, 99, 99, 99, 99};

    private static int lastColumns;

    /** The column count of the result of the last replay. */
    public static int lastColumnCount() { return lastColumns; }

    /** The rows of the last recorded call, repeated on the real metadata. */
    public static String replay(int kind, boolean jetfix) throws Throwable {
        Method m = CatalogLog.lastMethod();
        ResultSet rs;
        try {
            rs = (ResultSet) m.invoke(CatalogLog.lastReal(), CatalogLog.lastArgs());
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
        if (rs == null)
            return "";
        StringBuilder out = new StringBuilder();
        try {
            ResultSetMetaData md = rs.getMetaData();
            lastColumns = md.getColumnCount();
            String layout = LAYOUTS[kind];
            int n = layout.length();
            int read = Math.min(Math.min(n, SOURCE_LIMIT[kind]), lastColumns);
            String lastProc = null;
            int ordinal = 0;
            while (rs.next()) {
                String[] row = new String[n];
                for (int c = 1; c <= read; c++) {
                    char shape = layout.charAt(c - 1);
                    if (shape == 'b' && md.getColumnType(c) != Types.SMALLINT)
                        shape = 'y';
                    String v;
                    switch (shape) {
                    case 's': v = Short.toString(rs.getShort(c)); break;
                    case 'i': v = Integer.toString(rs.getInt(c)); break;
                    case 'b': v = Short.toString(rs.getShort(c)); break;
                    case 'y': v = rs.getBoolean(c) ? "1" : "0"; break;
                    default: v = rs.getString(c); break;
                    }
                    row[c - 1] = rs.wasNull() ? null : v;
                }
                switch (kind) {
                case 1: map(row, 2, 1, 3, jetfix); break;
                case 2: {
                    String name = row[2] == null ? "" : row[2];
                    if (lastProc == null || !lastProc.equals(name)) {
                        lastProc = name;
                        ordinal = 0;
                    }
                    int type = row[5] == null ? 0 : Integer.parseInt(row[5]);
                    int length = row[8] == null ? 0 : Integer.parseInt(row[8]);
                    row[13] = null;
                    row[14] = Integer.toString(type == 9 || type == 10 || type == 11 || type == 91
                            || type == 92 || type == 93 ? 9 : type);
                    row[15] = type == 9 || type == 91 ? "1" : type == 10 || type == 92 ? "2"
                            : type == 11 || type == 93 ? "3" : null;
                    row[16] = isCharOrBinary(type) ? Integer.toString(length) : null;
                    /* The driver's own ORDINAL_POSITION: 0 for a return
                     * value, the parameters from 1 in order. */
                    row[17] = lastColumns >= 18 ? Integer.toString(rs.getInt(18))
                                                : Integer.toString(++ordinal);
                    row[18] = "";
                    map(row, 6, 7, 8, jetfix);
                    break;
                }
                case 4: {
                    int type = rs.getInt(7);
                    if (!rs.wasNull()) {
                        if (type == 0)
                            row[3] = null;
                        else if (row[3] == null)
                            row[3] = "1";
                    }
                    break;
                }
                case 6: map(row, 5, 6, 7, jetfix); break;
                case 7: map(row, 3, 4, 5, jetfix); break;
                default: break;
                }
                for (int c = 0; c < n; c++)
                    out.append(c > 0 ? "|" : "").append(row[c] == null ? "-" : row[c]);
                out.append('\n');
            }
        } finally {
            rs.close();
        }
        return out.toString();
    }

    private static boolean isCharOrBinary(int t) {
        switch (t) {
        case -10: case -9: case -8: case -4: case -3: case -2: case -1: case 1: case 12:
            return true;
        default:
            return false;
        }
    }

    /* The ODBC type of a driver's DATA_TYPE (columns from 1). */
    private static void map(String[] row, int dataType, int typeName, int columnSize,
                            boolean jetfix) {
        String v = row[dataType - 1];
        if (v == null)
            return;
        int t = Integer.parseInt(v), to;
        switch (t) {
        case Types.BIGINT:
            if (!jetfix)
                return;
            row[typeName - 1] = "NUMERIC";
            row[columnSize - 1] = "20";
            to = 2;
            break;
        case Types.BOOLEAN: to = -7; break;
        case Types.DATALINK: to = 12; break;
        case Types.DATE: to = 9; break;
        case Types.TIME: to = 10; break;
        case Types.TIMESTAMP: to = 11; break;
        case Types.OTHER: case Types.JAVA_OBJECT: case Types.DISTINCT: case Types.STRUCT:
        case Types.ARRAY: case Types.REF:
            to = 0;
            break;
        case Types.BLOB: to = -4; break;
        case Types.CLOB: to = -1; break;
        default: return;
        }
        row[dataType - 1] = Integer.toString(to);
    }

    /** The fixture procedure of H2: an IN number and an IN timestamp. */
    public static java.sql.Timestamp stamp(int a, java.sql.Timestamp t) {
        return t;
    }

    /** The fixture procedure of Derby: IN, OUT and TIMESTAMP parameters. */
    public static void proc(int a, String[] b, java.sql.Timestamp t) {
        b[0] = "x" + a;
    }

    /** getProcedureColumns read directly: its column count. */
    public static int procedureColumnCount(DatabaseMetaData md, String schema, String pattern)
            throws SQLException {
        try (ResultSet rs = md.getProcedureColumns(null, schema, pattern, null)) {
            return rs.getMetaData().getColumnCount();
        }
    }
}
