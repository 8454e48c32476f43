/*
 * Fixture of the connection tests: a java.sql.Driver whose URL says how
 * its connection behaves.
 *   jdbc:tvx:null                   no connection (the URL is not accepted)
 *   jdbc:tvx:plain                  a connection that answers every call
 *   jdbc:tvx:catalog=TEXT           getCatalog answers TEXT
 *   jdbc:tvx:nullcatalog            getCatalog answers null
 *   jdbc:tvx:warning                setAutoCommit throws an SQLWarning
 *   jdbc:tvx:refuse-autocommit[:URL] setAutoCommit(false) is refused; with
 *                                   URL, everything else goes to the real
 *                                   connection of that URL
 * The connections are proxies; their calls are noted in BaseSource.calls.
 */
package tvxtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.SQLWarning;
import java.util.Properties;
import java.util.logging.Logger;

public class FixtureDriver implements Driver {
    static final String PREFIX = "jdbc:tvx:";

    static Object zero(Class<?> type) {
        if (type == boolean.class) return Boolean.FALSE;
        if (type == int.class) return 0;
        if (type == long.class) return 0L;
        if (type == short.class) return (short) 0;
        if (type == byte.class) return (byte) 0;
        if (type == float.class) return 0f;
        if (type == double.class) return 0d;
        if (type == char.class) return '\0';
        return null;
    }

    static class Behaviour implements InvocationHandler {
        final String mode;
        final Connection inner;
        boolean readOnly;

        Behaviour(String mode, Connection inner) {
            this.mode = mode;
            this.inner = inner;
        }

        public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
            String name = m.getName();
            if (name.equals("hashCode")) return System.identityHashCode(proxy);
            if (name.equals("equals")) return proxy == args[0];
            if (name.equals("toString")) return "tvxtest connection " + mode;
            if (name.equals("getMetaData")) {
                if (inner != null) return inner.getMetaData();
                return Proxy.newProxyInstance(FixtureDriver.class.getClassLoader(),
                        new Class<?>[] {DatabaseMetaData.class},
                        (p, method, a) -> zero(method.getReturnType()));
            }
            if (name.equals("setAutoCommit")) {
                BaseSource.note("setAutoCommit(" + args[0] + ")");
                if (mode.equals("warning")) throw new SQLWarning("autocommit noted", "01000");
                if (mode.startsWith("refuse-autocommit") && !(Boolean) args[0])
                    throw new SQLException("autocommit stays on", "HY000", 4711);
            }
            if (name.equals("close")) BaseSource.note("close");
            if (name.equals("setCatalog") || name.equals("nativeSQL"))
                BaseSource.note(name + "(" + args[0] + ")");
            if (name.equals("getCatalog")) {
                if (mode.equals("nullcatalog")) return null;
                if (mode.startsWith("catalog=")) return mode.substring(8);
            }
            if (inner != null) {
                try {
                    return m.invoke(inner, args);
                } catch (InvocationTargetException e) {
                    throw e.getCause();
                }
            }
            if (name.equals("setReadOnly")) readOnly = (Boolean) args[0];
            if (name.equals("isReadOnly")) return readOnly;
            return zero(m.getReturnType());
        }
    }

    static Connection proxy(String mode, Connection inner) {
        return (Connection) Proxy.newProxyInstance(FixtureDriver.class.getClassLoader(),
                new Class<?>[] {Connection.class}, new Behaviour(mode, inner));
    }

    public Connection connect(String url, Properties info) throws SQLException {
        BaseSource.note("connect(" + url + ")");
        if (!url.startsWith(PREFIX)) return null;
        String mode = url.substring(PREFIX.length());
        if (mode.equals("null")) return null;
        Connection inner = null;
        String refuse = "refuse-autocommit:";
        if (mode.startsWith(refuse)) inner = DriverManager.getConnection(mode.substring(refuse.length()), info);
        return proxy(mode, inner);
    }

    public boolean acceptsURL(String url) { return url.startsWith(PREFIX); }
    public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
        return new DriverPropertyInfo[0];
    }
    public int getMajorVersion() { return 1; }
    public int getMinorVersion() { return 0; }
    public boolean jdbcCompliant() { return false; }
    public Logger getParentLogger() throws SQLFeatureNotSupportedException {
        throw new SQLFeatureNotSupportedException();
    }
}
