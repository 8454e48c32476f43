/* Fixture: an XA identifier of another implementation that leaves both of
 * its arrays out. */
package tvxtest;

import javax.transaction.xa.Xid;

public class NullXid implements Xid {
    private final int formatId;

    public NullXid(int formatId) {
        this.formatId = formatId;
    }

    public int getFormatId() {
        return formatId;
    }

    public byte[] getGlobalTransactionId() {
        return null;
    }

    public byte[] getBranchQualifier() {
        return null;
    }
}
