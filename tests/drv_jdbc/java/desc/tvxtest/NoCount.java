package tvxtest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Proxy;
import java.sql.PreparedStatement;

/* A PreparedStatement over a real one that reports no update count (-1),
 * as drivers do for statements whose effect they do not count. */
public class NoCount {
    public static PreparedStatement of(final PreparedStatement real) {
        return (PreparedStatement) Proxy.newProxyInstance(
            PreparedStatement.class.getClassLoader(), new Class<?>[] {PreparedStatement.class},
            (proxy, method, args) -> {
                if (method.getName().equals("getUpdateCount"))
                    return -1;
                try {
                    return method.invoke(real, args);
                } catch (InvocationTargetException e) {
                    throw e.getCause();
                }
            });
    }
}
