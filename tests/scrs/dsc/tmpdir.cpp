/*
 * Gives the dataset cache's test programs a temporary directory of their
 * own before anything reads it (the directory is read once per process), so
 * that the cases can check that the cache leaves nothing behind there.
 */
#include <sys/stat.h>

#include <cstdlib>

namespace {

struct DscTempDir {
    DscTempDir()
    {
        /* A case that wants another directory re-runs the program with
         * its own TMPDIR and this variable set. */
        if (getenv("SCRS_DSC_OWN_TMPDIR"))
            return;
        mkdir(SCRS_DSC_TMPDIR, 0700);
        setenv("TMPDIR", SCRS_DSC_TMPDIR, 1);
    }
} dsc_temp_dir;

}  // namespace
