/*
 * Test rig of the JDBC backend's tests: one Java VM per process, made by the
 * first environment start of a gtest environment (and the environment ended
 * again, so that every test starts from none and adopts the VM); a fixture
 * that brings the environment up with the calling thread's JNIEnv and a
 * local frame; a capture of the log lines; small JNI readers.
 *
 * The VM runs with the options of TVX_JVM_OPTS (-Xcheck:jni in every test)
 * and the class path of CLASSPATH, both set by the test's ctest entry.
 */
#pragma once

#include <gtest/gtest.h>

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/jdbc.h"
#include "support/log_capture.h"
#include "util/log.h"

/* Milliseconds the first environment start took, VM creation included. */
double jvm_start_ms();

/* GetErrors of a handle: the texts ("" for an empty entry), the native code. */
struct ERRORS_TAKEN {
    int rc = -1;
    uint32_t native = 0;
    std::vector<std::string> texts;
};
ERRORS_TAKEN take_errors(uint32_t handle);

/* A system property of the VM, or "(null)". */
std::string system_property(JNIEnv *env, const char *name);
/* Whether the calling thread is attached to the VM. */
bool thread_attached();

/* The environment up for a test and down after it, with the calling
 * thread's JNIEnv and a local frame open in between. */
class JdbcEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    JDBC_ENV *record() const;
    /* A new tvxtest.Thrower (local reference). */
    jobject thrower();

    uint32_t env_ = 0;
    JNIEnv *jni_ = nullptr;
};
