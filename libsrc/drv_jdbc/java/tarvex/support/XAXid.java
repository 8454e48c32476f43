/*
 * The XA transaction identifier that tvx_java_agent hands to a driver's
 * XAResource. The agent carries this class as bytes and defines it into the
 * hosted VM when the VM's class path does not supply its own.
 */
package tarvex.support;

import java.util.Arrays;
import javax.transaction.xa.XAException;
import javax.transaction.xa.Xid;

public class XAXid implements Xid {
    /* The identifier's parts; the arrays are the caller's, not copies. */
    public int formatID;
    public byte[] gtrid;
    public byte[] bqual;

    public XAXid(int formatId, byte[] gtrid, byte[] bqual) throws XAException {
        this.formatID = -1;
        if (gtrid == null || bqual == null || gtrid.length > MAXGTRIDSIZE
                || bqual.length > MAXBQUALSIZE) {
            throw new XAException(XAException.XAER_INVAL);
        }
        this.formatID = formatId;
        this.gtrid = gtrid;
        this.bqual = bqual;
    }

    public XAXid(Xid other) throws XAException {
        this(other.getFormatId(), other.getGlobalTransactionId(), other.getBranchQualifier());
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

    /* An array that the other identifier leaves out matches any. */
    public boolean equals(Object other) {
        if (!(other instanceof Xid)) {
            return false;
        }
        Xid xid = (Xid) other;
        if (xid.getFormatId() != formatID) {
            return false;
        }
        byte[] otherGtrid = xid.getGlobalTransactionId();
        byte[] otherBqual = xid.getBranchQualifier();
        if (gtrid != null && otherGtrid != null && !Arrays.equals(gtrid, otherGtrid)) {
            return false;
        }
        if (bqual != null && otherBqual != null && !Arrays.equals(bqual, otherBqual)) {
            return false;
        }
        return true;
    }

    /* Follows the contents, as equals does: equal identifiers meet in a
     * hash table. */
    public int hashCode() {
        return (31 * formatID + Arrays.hashCode(gtrid)) * 31 + Arrays.hashCode(bqual);
    }
}
