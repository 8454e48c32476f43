package tvxtest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.SQLException;

/* A Connection over a real one whose prepared statements cannot describe
 * their result before execution (getMetaData throws); counts the asking. */
public class BlindMeta {
    public static volatile int asked;

    private static Object forward(Object real, java.lang.reflect.Method method, Object[] args)
        throws Throwable {
        try {
            return method.invoke(real, args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    public static Connection of(final Connection real) {
        return (Connection) Proxy.newProxyInstance(
            Connection.class.getClassLoader(), new Class<?>[] {Connection.class},
            (proxy, method, args) -> {
                Object result = forward(real, method, args);
                if (!method.getName().equals("prepareStatement"))
                    return result;
                final PreparedStatement ps = (PreparedStatement) result;
                return Proxy.newProxyInstance(
                    PreparedStatement.class.getClassLoader(),
                    new Class<?>[] {PreparedStatement.class}, (p2, m2, a2) -> {
                        if (m2.getName().equals("getMetaData")) {
                            asked++;
                            throw new SQLException("cannot describe yet", "HY000");
                        }
                        return forward(ps, m2, a2);
                    });
            });
    }
}
