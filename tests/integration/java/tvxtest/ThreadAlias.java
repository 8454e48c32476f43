/*
 * Fixture of the agent's XA worker test: a static method for an H2 alias
 * that answers the Java thread the SQL runs on.
 */
package tvxtest;

public final class ThreadAlias {
    private ThreadAlias() {}

    public static String id() {
        return String.valueOf(Thread.currentThread().getId());
    }
}
