package tvxtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Proxy;
import java.sql.DatabaseMetaData;
import java.util.ArrayList;
import java.util.List;

/**
 * A DatabaseMetaData that records every call with its arguments before it
 * passes the call on: a null argument is logged as null, a text in quotes,
 * so that "" and null stay apart. A method named in nullAnswer answers null
 * instead of its ResultSet.
 */
public final class CatalogLog {
    private static final List<String> log = new ArrayList<>();
    private static String nullAnswer = "";
    private static java.lang.reflect.Method lastMethod;
    private static Object[] lastArgs;
    private static DatabaseMetaData lastReal;

    private CatalogLog() {}

    private static boolean deep;

    public static synchronized void clear() {
        log.clear();
        nullAnswer = "";
        deep = false;
    }

    /** The log emptied, the settings kept. */
    public static synchronized void forget() { log.clear(); }

    /** From now on the ResultSets answered, and their metadata, record
     * their calls too, as "ResultSet.name(...)" and "ResultSetMetaData.name(...)". */
    public static synchronized void deep() { deep = true; }

    private static synchronized boolean isDeep() { return deep; }

    public static synchronized void answerNull(String method) { nullAnswer = method; }

    /** The calls since the last clear, one a line. */
    public static synchronized String calls() { return String.join("\n", log); }

    public static synchronized int count() { return log.size(); }

    /** The last call that answered a ResultSet, for CatalogOracle to repeat. */
    static synchronized java.lang.reflect.Method lastMethod() { return lastMethod; }
    static synchronized Object[] lastArgs() { return lastArgs; }
    static synchronized DatabaseMetaData lastReal() { return lastReal; }

    private static synchronized void keep(java.lang.reflect.Method m, Object[] args,
                                          DatabaseMetaData real) {
        if (java.sql.ResultSet.class.equals(m.getReturnType())) {
            lastMethod = m;
            lastArgs = args;
            lastReal = real;
        }
    }

    private static String show(Object a) {
        if (a == null)
            return "null";
        if (a instanceof String)
            return "\"" + a + "\"";
        if (a instanceof String[]) {
            StringBuilder b = new StringBuilder("[");
            for (String s : (String[]) a)
                b.append(b.length() > 1 ? "," : "").append(show(s));
            return b.append("]").toString();
        }
        return String.valueOf(a);
    }

    private static synchronized String record(java.lang.reflect.Method m, Object[] args) {
        return record("", m, args);
    }

    private static synchronized String record(String prefix, java.lang.reflect.Method m,
                                              Object[] args) {
        StringBuilder b = new StringBuilder(prefix).append(m.getName()).append("(");
        if (args != null)
            for (int i = 0; i < args.length; i++)
                b.append(i > 0 ? "," : "").append(show(args[i]));
        log.add(b.append(")").toString());
        return nullAnswer;
    }

    public static DatabaseMetaData over(final DatabaseMetaData real) {
        InvocationHandler h = (proxy, m, args) -> {
            if (record(m, args).equals(m.getName()))
                return null;
            keep(m, args, real);
            Object answer;
            try {
                answer = m.invoke(real, args);
            } catch (InvocationTargetException e) {
                throw e.getCause();
            }
            if (answer instanceof java.sql.ResultSet && isDeep())
                return recording("ResultSet.", java.sql.ResultSet.class, answer);
            return answer;
        };
        return (DatabaseMetaData) Proxy.newProxyInstance(CatalogLog.class.getClassLoader(),
                new Class<?>[] {DatabaseMetaData.class}, h);
    }

    /* A proxy of one interface that records each call with the prefix; the
     * metadata of a recorded ResultSet is recorded too. */
    private static Object recording(final String prefix, final Class<?> type, final Object real) {
        InvocationHandler h = (proxy, m, args) -> {
            record(prefix, m, args);
            Object answer;
            try {
                answer = m.invoke(real, args);
            } catch (InvocationTargetException e) {
                throw e.getCause();
            }
            if (answer instanceof java.sql.ResultSetMetaData)
                return recording("ResultSetMetaData.", java.sql.ResultSetMetaData.class, answer);
            return answer;
        };
        return Proxy.newProxyInstance(CatalogLog.class.getClassLoader(), new Class<?>[] {type}, h);
    }

    /** The rows of getTypeInfo read directly, "name|type|prefix|suffix" a line. */
    public static String typeInfo(DatabaseMetaData md) throws java.sql.SQLException {
        StringBuilder b = new StringBuilder();
        try (java.sql.ResultSet rs = md.getTypeInfo()) {
            while (rs.next())
                b.append(rs.getString(1)).append('|').append(rs.getShort(2)).append('\n');
        }
        return b.toString();
    }

    /** getTables read directly: the names of tables of the given types in schema. */
    public static String tables(DatabaseMetaData md, String schema, String types)
            throws java.sql.SQLException {
        StringBuilder b = new StringBuilder();
        String[] t = types == null ? null : types.split(",");
        try (java.sql.ResultSet rs = md.getTables(null, schema, "%", t)) {
            while (rs.next())
                b.append(rs.getString(3)).append('|').append(rs.getString(4)).append('\n');
        }
        return b.toString();
    }
}
