// The INI profile loader on any file content (held in a memory file, so
// nothing is written to disk), then every section and value read through
// each conversion.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "olvo/profile.h"

// Copies the input into an anonymous memory file, has the loader open it by path, then walks the
// result by index: a section is selected on conf first, then a value, and the conversions read
// from that same object. Results are discarded, so a run fails only by crashing or when the setup
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz-profile", MFD_CLOEXEC);
    if (fd < 0)
        abort();
    size_t done = 0;
    // write may take fewer bytes than asked, so each pass resumes at done; empty input skips the
    // loop and leaves an empty file.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    // Opening this path starts at offset 0, so fd needs no rewind after the writes.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    {
        olvo::profile conf(false);
        if (conf.loadDirect(path.c_str())) {
            size_t sections = conf.sectionTable.getCount();
            // The caps bound the work for one input to 32 * 64 = 2048 values.
            for (size_t s = 0; s < sections && s < 32; ++s) {
                olvo::profileSection* sec = conf.sectionTable.getIndex(s);
                if (sec == nullptr)
                    continue;
                conf.section(sec->name.get() != nullptr ? sec->name.get() : "");
                size_t values = conf.getValueCount();
                for (size_t v = 0; v < values && v < 64; ++v) {
                    conf[static_cast<unsigned long>(v)];
                    const char* name = conf.Name();
                    (void)static_cast<const char*>(conf);
                    (void)static_cast<int>(conf);
                    (void)static_cast<long>(conf);
                    (void)static_cast<double>(conf);
                    (void)static_cast<char>(conf);
                    if (name != nullptr)
                        conf.isExistValue(name);
                }
            }
            // Runs for every loaded file, whether or not the input holds such a section.
            conf.section("storage");
            conf.checkContainsKey("mountpoint", "server_address", "service_port", nullptr);
        }
    }
    close(fd);
    return 0;
}
