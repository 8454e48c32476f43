package tvxtest;

import java.lang.reflect.Proxy;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;

/* A ResultSetMetaData of one column with the sizes a test chooses; with
 * failingSizes its getPrecision and getScale throw. */
public class MetaFixture {
    public static ResultSetMetaData of(final int type, final int precision, final int scale,
                                       final int display, final String label,
                                       final boolean failingSizes) {
        return (ResultSetMetaData) Proxy.newProxyInstance(
            ResultSetMetaData.class.getClassLoader(), new Class<?>[] {ResultSetMetaData.class},
            (proxy, method, args) -> {
                switch (method.getName()) {
                case "getColumnCount":
                    return 1;
                case "getColumnType":
                    return type;
                case "getPrecision":
                    if (failingSizes)
                        throw new SQLException("no precision", "HY000");
                    return precision;
                case "getScale":
                    if (failingSizes)
                        throw new SQLException("no scale", "HY000");
                    return scale;
                case "getColumnDisplaySize":
                    return display;
                case "getColumnLabel":
                    return label;
                case "isNullable":
                    return ResultSetMetaData.columnNullableUnknown;
                default:
                    return Boolean.FALSE;
                }
            });
    }
}
