/* Fixture of the XA tests: an identifier of another implementation whose
 * global id is as long as asked (bytes 'a' to 'z' over and over). */
package tvxtest;

import javax.transaction.xa.Xid;

public class LongXid implements Xid {
    private final byte[] gtrid;

    public LongXid(int length) {
        gtrid = new byte[length];
        for (int i = 0; i < length; ++i) {
            gtrid[i] = (byte) ('a' + i % 26);
        }
    }

    public int getFormatId() { return 9; }
    public byte[] getGlobalTransactionId() { return gtrid; }
    public byte[] getBranchQualifier() { return new byte[] {'q'}; }
}
