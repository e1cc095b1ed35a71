// The JSON parser on any text, then its path getters with paths made of the
// keys it found, and the writer. Only the sanitizers judge: the parser is
// lenient by design, so a written document need not read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "olvo/json.h"

namespace {

void walk(olvo::json* doc, const std::string& prefix, int depth) {
    if (doc == nullptr || depth > 4)
        return;
    size_t keys = doc->getKeyCount();
    for (size_t i = 0; i < keys && i < 16; ++i) {
        const char* key = doc->getKey(static_cast<unsigned long>(i));
        if (key == nullptr)
            continue;
        std::string path = prefix.empty() ? key : prefix + ":" + key;
        doc->get(key, "d");
        doc->getInt(key, 1);
        doc->getLongLong(key, 2);
        doc->getDouble(key, 3.0);
        doc->getBool(key, false);
        size_t n = doc->getArraySize(key);
        for (size_t j = 0; j < n && j < 4; ++j) {
            olvo::json* element = doc->getSubset(key, static_cast<int>(j));
            walk(element, "", depth + 1);
        }
        walk(doc->getSubset(key), "", depth + 1);
    }
    std::unique_ptr<olvo::strArr> values(doc->getValueArray());
    std::unique_ptr<olvo::strArr> names(doc->getKeyArray());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text ends exactly at its NUL, so a read past it is caught.
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    olvo::json doc;
    if (!doc.generate(text.get()))
        return 0;
    walk(&doc, "", 0);
    // Paths through the first keys, as the administration results are read.
    if (doc.getKeyCount() > 0 && doc.getKey(0) != nullptr) {
        std::string first = doc.getKey(0);
        doc.get((first + ":" + first).c_str(), nullptr);
        doc.get((first + "[0]").c_str(), nullptr);
        doc.get((first + "[1]:" + first).c_str(), nullptr);
    }
    char* written = doc.getDoc();
    if (written == nullptr)
        abort();
    olvo::json again;
    again.generate(written);
    return 0;
}
