package tvxtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.util.HashMap;
import java.util.Map;

/**
 * Fixtures over a real driver's objects: a DatabaseMetaData that answers
 * what a test set (by method name, by name and arguments, or by name and
 * argument count) and otherwise asks the driver's; a PreparedStatement
 * whose setAsciiStream throws. Both count the calls by method name.
 */
public final class Proxies {
    private static final Map<String, Object> answers = new HashMap<>();
    private static final Map<String, Integer> counts = new HashMap<>();

    private Proxies() {}

    /** An answer for a key: "name", "name(1,12)" or "name/2"; a Throwable is thrown. */
    public static synchronized void answer(String key, Object value) { answers.put(key, value); }

    public static synchronized void answerInt(String key, int value) { answers.put(key, value); }

    public static synchronized void answerBoolean(String key, boolean value) { answers.put(key, value); }

    public static synchronized void answerThrow(String key, String state) {
        answers.put(key, new java.sql.SQLException("refused by the fixture", state));
    }

    public static synchronized void clear() {
        answers.clear();
        counts.clear();
    }

    public static synchronized int count(String name) {
        Integer n = counts.get(name);
        return n == null ? 0 : n;
    }

    private static synchronized Object lookup(String name, Object[] args) {
        counts.merge(name, 1, Integer::sum);
        StringBuilder full = new StringBuilder(name);
        if (args != null && args.length > 0) {
            full.append('(');
            for (int i = 0; i < args.length; ++i)
                full.append(i == 0 ? "" : ",").append(args[i]);
            full.append(')');
        }
        String[] keys = {full.toString(), name + "/" + (args == null ? 0 : args.length), name};
        for (String key : keys)
            if (answers.containsKey(key))
                return answers.get(key);
        return NONE;
    }

    private static final Object NONE = new Object();

    private static Object forward(Object real, java.lang.reflect.Method m, Object[] args)
            throws Throwable {
        try {
            return m.invoke(real, args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    public static DatabaseMetaData metaData(final DatabaseMetaData real) {
        InvocationHandler h = (proxy, m, args) -> {
            Object a = lookup(m.getName(), args);
            if (a == NONE)
                return forward(real, m, args);
            if (a instanceof Throwable)
                throw (Throwable) a;
            return a;
        };
        return (DatabaseMetaData) Proxy.newProxyInstance(Proxies.class.getClassLoader(),
                new Class<?>[] {DatabaseMetaData.class}, h);
    }

    public static PreparedStatement refusingAsciiStream(final PreparedStatement real) {
        InvocationHandler h = (proxy, m, args) -> {
            lookup(m.getName(), args);
            if (m.getName().equals("setAsciiStream"))
                throw new SQLFeatureNotSupportedException("no ASCII streams here", "0A000");
            return forward(real, m, args);
        };
        return (PreparedStatement) Proxy.newProxyInstance(Proxies.class.getClassLoader(),
                new Class<?>[] {PreparedStatement.class}, h);
    }

    /** A result of the connection whose getCursorName answers name. */
    public static ResultSet cursorNamed(Connection c, final String name) throws java.sql.SQLException {
        final ResultSet real = c.createStatement().executeQuery("select 1");
        InvocationHandler h = (proxy, m, args) -> {
            lookup(m.getName(), args);
            if (m.getName().equals("getCursorName"))
                return name;
            return forward(real, m, args);
        };
        return (ResultSet) Proxy.newProxyInstance(Proxies.class.getClassLoader(),
                new Class<?>[] {ResultSet.class}, h);
    }

    /** The first column of the first row as a string, or "(none)". */
    public static String first(Connection c, String sql) throws java.sql.SQLException {
        try (Statement s = c.createStatement(); ResultSet r = s.executeQuery(sql)) {
            return r.next() ? String.valueOf(r.getString(1)) : "(none)";
        }
    }

    /** The nanoseconds of the first row's timestamp. */
    public static int nanos(Connection c, String sql) throws java.sql.SQLException {
        try (Statement s = c.createStatement(); ResultSet r = s.executeQuery(sql)) {
            return r.next() ? r.getTimestamp(1).getNanos() : -1;
        }
    }

    public static void run(Connection c, String sql) throws java.sql.SQLException {
        try (Statement s = c.createStatement()) {
            s.execute(sql);
        }
    }

    /** A DatabaseMetaData method of no arguments, as text. */
    public static String ask(DatabaseMetaData md, String method) throws Throwable {
        return String.valueOf(forward(md, DatabaseMetaData.class.getMethod(method), new Object[0]));
    }
}
