// A drive mounted on a simulated appliance without FUSE: the façade's pool,
// the mount handler's drive and the session of drive 'A', as a mount leaves
// them. The mount handler is process-wide: one such mount per test program.
#pragma once

#include <gtest/gtest.h>

#include "Bridge.h"
#include "LockHandler.h"
#include "MountHandler.h"
#include "SimHarness.h"

namespace mounttest {

// host: the client's host name in the login and the session report.
inline ::testing::AssertionResult mountWithoutFuse(simtest::SimHarness& sim, const char* mountPoint,
                                                   const char* host) {
    unsigned int p = static_cast<unsigned int>(sim.port());
    Bridge::getInstance()->Init(mountPoint, 1);
    Bridge::getInstance()->AddNetwork("127.0.0.1", p, host, "", "", "", "1.3", nullptr);
    if (!drelTransfer::MountHandler::instance()->mountVoid("/", "127.0.0.1", p, host, "/.trash", "0", "0", "0",
                                                          1LL << 40, "/", "1.3", false, true, false, false, "0"))
        return ::testing::AssertionFailure() << "mountVoid failed";
    drelTransfer::LockHandler::instance()->reportMount("127.0.0.1", p, "/", 'A', host, "", "0", "0", "1.3");
    return ::testing::AssertionSuccess();
}

} // namespace mounttest
