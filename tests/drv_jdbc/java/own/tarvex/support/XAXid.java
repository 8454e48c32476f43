/* Fixture: an XA identifier class that a class path supplies itself. */
package tarvex.support;

import javax.transaction.xa.Xid;

public class XAXid implements Xid {
    public static final String ORIGIN = "class path";
    public int formatID;
    public byte[] gtrid;
    public byte[] bqual;

    public XAXid(int formatId, byte[] gtrid, byte[] bqual) {
        this.formatID = formatId;
        this.gtrid = gtrid;
        this.bqual = bqual;
    }

    public int getFormatId() {
        return formatID;
    }

    public byte[] getGlobalTransactionId() {
        return gtrid;
    }

    public byte[] getBranchQualifier() {
        return bqual;
    }
}
