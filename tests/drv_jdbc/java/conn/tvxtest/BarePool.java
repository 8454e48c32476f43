/*
 * Fixture of the connection tests: a ConnectionPoolDataSource and nothing
 * more, so it has no getConnection(String, String).
 */
package tvxtest;

import java.sql.SQLException;
import javax.sql.ConnectionPoolDataSource;
import javax.sql.PooledConnection;

public class BarePool extends BaseSource implements ConnectionPoolDataSource {
    public PooledConnection getPooledConnection() throws SQLException {
        throw new SQLException("not here");
    }
    public PooledConnection getPooledConnection(String user, String password) throws SQLException {
        throw new SQLException("not here");
    }
}
