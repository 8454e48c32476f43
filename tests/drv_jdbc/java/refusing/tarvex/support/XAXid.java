/* Fixture: an XA identifier class on the class path that cannot be
 * initialised, so that no identifier class can be had at all. */
package tarvex.support;

public class XAXid {
    static {
        if (System.nanoTime() != 0) {
            throw new IllegalStateException("refused");
        }
    }
}
