/*
 * Fixture of the connection tests: a class of none of the JDBC kinds whose
 * static initialiser leaves a mark: naming it must not run it.
 */
package tvxtest;

public class Marked {
    static {
        System.setProperty("tvxtest.marked", "initialised");
    }

    public Marked() {
        System.setProperty("tvxtest.marked", "instantiated");
    }
}
