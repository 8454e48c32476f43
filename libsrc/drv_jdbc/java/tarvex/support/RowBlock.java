/*
 * The block reader of tvx_java_agent's fetch: reads up to a given number of
 * rows of a ResultSet with the typed getters and writes each value straight
 * into the agent's row set, whose column storage and indicators the agent
 * hands in as direct byte buffers, so that a block of rows costs one call
 * from native code instead of one per value. The agent carries this class
 * as bytes and defines it into the hosted VM.
 *
 * Each value is read and stored as the agent's one-value getters store it:
 * the same getter for the column's value type, then wasNull; texts in the
 * VM's platform encoding, cut at a whole UTF-8 character and NUL-ended;
 * bytes cut to the room and the rest of the room zeroed; dates and times
 * from the accessors of java.util.Date. An SQLWarning thrown by a call
 * counts as the call's empty answer (null, false or 0), as the agent's
 * exception check discards warnings. Any other exception leaves the
 * ResultSet's method; the rows completed before it are counted in done[0].
 *
 * A block makes no garbage of its own per value where it can help it: a
 * text of ASCII characters is copied through one scratch array of the
 * block, since the platform encodings the agent runs with (UTF-8 unless
 * the VM is told otherwise, or an ISO 8859 or US-ASCII one) write each
 * ASCII character as its own byte; any other text goes through getBytes.
 */
package tarvex.support;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.Charset;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLWarning;

public final class RowBlock {
    private RowBlock() {}

    /* Value types of the agent's row sets that this reader fills. */
    private static final int FIXED_TEXT = 1;
    private static final int BIT = 2;
    private static final int TINYINT = 3;
    private static final int SHORT = 4;
    private static final int LONG = 5;
    private static final int FLOAT = 9;
    private static final int DOUBLE = 10;
    private static final int DATE = 11;
    private static final int TIME = 12;
    private static final int TIMESTAMP = 13;
    private static final int BINARY = 14;
    private static final int TEXT = 17;
    private static final int VARCHAR32 = 20;
    private static final int VARBIN32 = 23;

    private static final short IND_NULL = (short) 0xFFFF;

    /* Whether the platform encoding writes an ASCII character as itself. */
    private static final boolean ASCII_AS_ITSELF = asciiAsItself(Charset.defaultCharset().name());

    private static boolean asciiAsItself(String encoding) {
        return encoding.equals("UTF-8") || encoding.equals("US-ASCII")
                || encoding.startsWith("ISO-8859-");
    }

    /* Where a text's bytes are held while it is copied (no class of its
     * own: the agent defines this one class alone): [SCRATCH] the block's
     * scratch array, [BYTES] the array that holds the text in hand, the
     * scratch or the one getBytes made. */
    private static final int SCRATCH = 0;
    private static final int BYTES = 1;

    /*
     * Reads at most rows rows. spec holds three numbers a column: its value
     * type, the getter's room in bytes (the size a one-value getter is
     * given) and the column's slot width; buffers holds per column its
     * storage, then its indicators. Answers the rows read: fewer than asked
     * means that the result has no more rows.
     */
    public static int read(ResultSet rs, int rows, int[] spec, ByteBuffer[] buffers, int[] done)
            throws SQLException {
        final int columns = spec.length / 3;
        for (ByteBuffer b : buffers)
            b.order(ByteOrder.nativeOrder());
        done[0] = 0;
        final byte[][] encoded = {new byte[64], null};
        for (int row = 0; row < rows; row++) {
            boolean more;
            try {
                more = rs.next();
            } catch (SQLWarning w) {
                more = false;
            }
            if (!more)
                return row;
            for (int c = 0; c < columns; c++) {
                final int type = spec[3 * c], room = spec[3 * c + 1], width = spec[3 * c + 2];
                final ByteBuffer data = buffers[2 * c];
                cell(rs, c + 1, type, room, data, row * width, encoded);
                boolean isNull;
                try {
                    isNull = rs.wasNull();
                } catch (SQLWarning w) {
                    isNull = false;
                }
                buffers[2 * c + 1].putShort(2 * row, isNull ? IND_NULL : 0);
            }
            done[0] = row + 1;
        }
        return rows;
    }

    @SuppressWarnings("deprecation")
    private static void cell(ResultSet rs, int column, int type, int room, ByteBuffer data, int at,
            byte[][] encoded) throws SQLException {
        switch (type) {
        case FIXED_TEXT:
        case TEXT:
            text(rs, column, room, data, at, encoded);
            break;
        case VARCHAR32:
            data.putInt(at, text(rs, column, room, data, at + 4, encoded));
            break;
        case BINARY:
            bytes(rs, column, room, data, at);
            break;
        case VARBIN32:
            data.putInt(at, bytes(rs, column, room, data, at + 4));
            break;
        case BIT: {
            boolean v;
            try {
                v = rs.getBoolean(column);
            } catch (SQLWarning w) {
                v = false;
            }
            data.put(at, (byte) (v ? 1 : 0));
            break;
        }
        case TINYINT: {
            byte v;
            try {
                v = rs.getByte(column);
            } catch (SQLWarning w) {
                v = 0;
            }
            data.put(at, v);
            break;
        }
        case SHORT: {
            short v;
            try {
                v = rs.getShort(column);
            } catch (SQLWarning w) {
                v = 0;
            }
            data.putShort(at, v);
            break;
        }
        case LONG: {
            int v;
            try {
                v = rs.getInt(column);
            } catch (SQLWarning w) {
                v = 0;
            }
            data.putInt(at, v);
            break;
        }
        case FLOAT: {
            float v;
            try {
                v = rs.getFloat(column);
            } catch (SQLWarning w) {
                v = 0;
            }
            data.putFloat(at, v);
            break;
        }
        case DOUBLE: {
            double v;
            try {
                v = rs.getDouble(column);
            } catch (SQLWarning w) {
                v = 0;
            }
            data.putDouble(at, v);
            break;
        }
        case DATE: {
            java.sql.Date v;
            try {
                v = rs.getDate(column);
            } catch (SQLWarning w) {
                v = null;
            }
            if (v == null) {
                fields(data, at, 0, 0, 0);
            } else {
                fields(data, at, v.getYear() + 1900, v.getMonth() + 1, v.getDate());
            }
            break;
        }
        case TIME: {
            java.sql.Time v;
            try {
                v = rs.getTime(column);
            } catch (SQLWarning w) {
                v = null;
            }
            if (v == null) {
                fields(data, at, 0, 0, 0);
            } else {
                fields(data, at, v.getHours(), v.getMinutes(), v.getSeconds());
            }
            break;
        }
        case TIMESTAMP: {
            java.sql.Timestamp v;
            try {
                v = rs.getTimestamp(column);
            } catch (SQLWarning w) {
                v = null;
            }
            if (v == null) {
                fields(data, at, 0, 0, 0);
                fields(data, at + 6, 0, 0, 0);
                data.putInt(at + 12, 0);
            } else {
                fields(data, at, v.getYear() + 1900, v.getMonth() + 1, v.getDate());
                fields(data, at + 6, v.getHours(), v.getMinutes(), v.getSeconds());
                data.putInt(at + 12, v.getNanos());
            }
            break;
        }
        default:
            throw new IllegalArgumentException("no getter for value type " + type);
        }
    }

    /* Three 16-bit fields, each the low 16 bits of its value. */
    private static void fields(ByteBuffer data, int at, int a, int b, int c) {
        data.putShort(at, (short) a);
        data.putShort(at + 2, (short) b);
        data.putShort(at + 4, (short) c);
    }

    /* At most room - 1 bytes of the text and a NUL; the length up to the
     * first NUL. */
    private static int text(ResultSet rs, int column, int room, ByteBuffer data, int at,
            byte[][] encoded) throws SQLException {
        if (room >= 1)
            data.put(at, (byte) 0);
        String s;
        try {
            s = rs.getString(column);
        } catch (SQLWarning w) {
            s = null;
        }
        if (s == null || room < 1)
            return 0;
        final int count = encode(s, encoded);
        final byte[] b = encoded[BYTES];
        final int n = cutLength(b, count, room - 1);
        int length = 0;
        while (length < n && b[length] != 0)
            length++;
        data.position(at);
        data.put(b, 0, n);
        data.put(at + n, (byte) 0);
        return length;
    }

    /* The bytes of s in the platform encoding into encoded[BYTES]; answers
     * their count. */
    @SuppressWarnings("deprecation")
    private static int encode(String s, byte[][] encoded) {
        final int chars = s.length();
        if (ASCII_AS_ITSELF) {
            int i = 0;
            while (i < chars && s.charAt(i) < 0x80)
                i++;
            if (i == chars) {
                if (encoded[SCRATCH].length < chars)
                    encoded[SCRATCH] = new byte[Math.max(chars, 2 * encoded[SCRATCH].length)];
                s.getBytes(0, chars, encoded[SCRATCH], 0);
                encoded[BYTES] = encoded[SCRATCH];
                return chars;
            }
        }
        encoded[BYTES] = s.getBytes();
        return encoded[BYTES].length;
    }

    /* At most room bytes, the rest of the room zeroed; the bytes copied. */
    private static int bytes(ResultSet rs, int column, int room, ByteBuffer data, int at)
            throws SQLException {
        byte[] b;
        try {
            b = rs.getBytes(column);
        } catch (SQLWarning w) {
            b = null;
        }
        final int space = room > 0 ? room : 0;
        final int n = b == null ? 0 : Math.min(b.length, space);
        if (n > 0) {
            data.position(at);
            data.put(b, 0, n);
        }
        for (int i = n; i < space; i++)
            data.put(at + i, (byte) 0);
        return n;
    }

    /* The bytes of a cut at limit that ends on a whole UTF-8 character: a
     * cut before a continuation byte moves back to its lead byte, at most
     * three; bytes that are not UTF-8 are cut where the limit falls. */
    private static int cutLength(byte[] b, int length, int limit) {
        if (length <= limit)
            return length;
        int n = limit;
        for (int back = 0; n > 0 && back < 3; back++) {
            if ((b[n] & 0xC0) != 0x80)
                break;
            n--;
        }
        if (n > 0 && (b[n] & 0xC0) == 0x80)
            n = limit;
        return n;
    }
}
