package tvxtest;

import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.Statement;

/*
 * The independent reader of the fetch tests: runs a query through JDBC
 * directly and writes every value in the form the test writes a fetched
 * cell in, by the value type the backend gave its column (for fixed
 * binary with its width in the bits above the low eight). Values are
 * separated by 0x1f, rows by 0x1e; NULL is "NULL"; numbers in decimal,
 * reals as their raw bits in hex, dates as the accessors of java.util.Date
 * answer them, bytes in hex.
 */
public final class Oracle {
    private Oracle() {}

    private static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b)
            s.append(String.format("%02x", x & 0xff));
        return s.toString();
    }

    @SuppressWarnings("deprecation")
    private static String value(ResultSet rs, int c, int typeAndWidth) throws Exception {
        int type = typeAndWidth & 0xff;
        String v;
        switch (type) {
        case 2: v = rs.getBoolean(c) ? "1" : "0"; break;
        case 3: v = Byte.toString(rs.getByte(c)); break;
        case 4: v = Short.toString(rs.getShort(c)); break;
        case 5: v = Integer.toString(rs.getInt(c)); break;
        case 9: v = Integer.toHexString(Float.floatToRawIntBits(rs.getFloat(c))); break;
        case 10: v = Long.toHexString(Double.doubleToRawLongBits(rs.getDouble(c))); break;
        case 11: {
            java.sql.Date d = rs.getDate(c);
            v = d == null ? "" : (d.getYear() + 1900) + "-" + (d.getMonth() + 1) + "-" + d.getDate();
            break;
        }
        case 12: {
            java.sql.Time t = rs.getTime(c);
            v = t == null ? "" : t.getHours() + ":" + t.getMinutes() + ":" + t.getSeconds();
            break;
        }
        case 13: {
            java.sql.Timestamp t = rs.getTimestamp(c);
            v = t == null ? "" : (t.getYear() + 1900) + "-" + (t.getMonth() + 1) + "-" + t.getDate()
                    + " " + t.getHours() + ":" + t.getMinutes() + ":" + t.getSeconds() + "."
                    + t.getNanos();
            break;
        }
        case 14: {
            /* Fixed binary fills its width with zeros. */
            byte[] b = rs.getBytes(c);
            byte[] fixed = new byte[typeAndWidth >>> 8];
            if (b != null)
                System.arraycopy(b, 0, fixed, 0, Math.min(b.length, fixed.length));
            v = hex(fixed);
            break;
        }
        case 16: case 23: {
            byte[] b = rs.getBytes(c);
            v = b == null ? "" : hex(b);
            break;
        }
        default: v = rs.getString(c); break;
        }
        return rs.wasNull() ? "NULL" : v;
    }

    public static String read(Connection conn, String sql, int[] types) throws Exception {
        StringBuilder out = new StringBuilder();
        try (Statement st = conn.createStatement(); ResultSet rs = st.executeQuery(sql)) {
            while (rs.next()) {
                for (int c = 1; c <= types.length; c++) {
                    if (c > 1)
                        out.append('\u001f');
                    out.append(value(rs, c, types[c - 1]));
                }
                out.append('\u001e');
            }
        }
        return out.toString();
    }
}
