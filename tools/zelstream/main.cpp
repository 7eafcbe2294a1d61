// SPDX-License-Identifier: MIT
// zelstream: inspects and writes flattened value streams.
//
//   zelstream decode [--json] [FILE]   the value graph, readable or as JSON
//   zelstream explain [FILE]           every field with its offset, bytes and meaning
//   zelstream encode [FILE]            a stream from JSON, written to standard output
//   zelstream --version
//
// Without FILE (or with "-") standard input is read; --help after a command prints the usage.
// Exit status: 0 success, 1 a damaged stream or bad JSON (with a message on standard error), 2 a
// file that cannot be read or written, 64 a usage error (as xtui).
#include <unistd.h>
#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZelJSON.h"
#include "ZelStreamBlock.h"
#include "ZelStreamExplain.h"

namespace {

constexpr int kExitDamaged = 1;
constexpr int kExitFile = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: zelstream decode [--json] [FILE]\n"
    "       zelstream explain [FILE]\n"
    "       zelstream encode [FILE]\n"
    "       zelstream --version\n"
    "Reads standard input when FILE is missing or \"-\".\n";

bool ReadAll(const char* path, std::vector<uint8_t>* out) {
    FILE* file = stdin;
    if (path && strcmp(path, "-") != 0) {
        file = fopen(path, "rbe");
        if (!file) {
            fprintf(stderr, "zelstream: cannot open %s: %s\n", path, strerror(errno));
            return false;
        }
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        out->insert(out->end(), buffer, buffer + got);
    bool failed = ferror(file);
    if (file != stdin) fclose(file);
    if (failed) {
        fprintf(stderr, "zelstream: cannot read %s\n", path ? path : "standard input");
        return false;
    }
    return true;
}

// The reader's and the writer's own "***" lines go to standard error as they are logged; the first
// fault, kept by the codec, is what the tool's own message names.
std::string Where(const ZelStreamFailure& failure) {
    return "at offset " + std::to_string(failure.offset) + ": " + failure.what;
}

int Decode(const std::vector<uint8_t>& bytes, bool json) {
    ZelStreamStatus status;
    zel::Ref<const void> root = ZelStreamCopyValue(bytes.data(), bytes.size(), &status);

    size_t read = status.consumed;
    if (root) {
        std::string text =
            json ? ZelJSONCopyText(root.get(), true) + "\n" : ZelJSONCopyReadable(root.get());
        fwrite(text.data(), 1, text.size(), stdout);
    }
    if (!root) {
        fprintf(stderr,
                "zelstream: damaged stream: no value could be read (%zu of %zu bytes read)%s\n",
                read, bytes.size(), status.failure ? ("; " + Where(*status.failure)).c_str() : "");
        return kExitDamaged;
    }
    if (status.failure) {
        fprintf(stderr, "zelstream: damaged stream %s; what could be read is shown above\n",
                Where(*status.failure).c_str());
        return kExitDamaged;
    }
    if (read != bytes.size()) {
        fprintf(stderr,
                "zelstream: damaged stream: %zu bytes follow the root record at offset %zu\n",
                bytes.size() - read, read);
        return kExitDamaged;
    }
    return 0;
}

int Explain(const std::vector<uint8_t>& bytes) {
    ZelStreamExplanation explanation = ZelStreamExplain(bytes.data(), bytes.size());
    std::string text = ZelStreamExplanationCopyText(explanation, bytes.data());
    fwrite(text.data(), 1, text.size(), stdout);
    return explanation.damaged ? kExitDamaged : 0;
}

int Encode(const std::vector<uint8_t>& bytes) {
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    zel::Ref<const void> value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(text, &error));
    if (!value) {
        fprintf(stderr, "zelstream: bad JSON: %s\n", error.c_str());
        return kExitDamaged;
    }
    ZelStreamStatus status;
    zel::Ref<__ZelData> stream = ZelStreamCreateBlock(value.get(), &status);
    if (!status.ok) {
        fprintf(stderr, "zelstream: the value cannot be flattened%s\n",
                status.failure ? (": " + status.failure->what).c_str() : "");
        return kExitDamaged;
    }
    fwrite(ZelDataGetBytePtr(stream.get()), 1, static_cast<size_t>(ZelDataGetLength(stream.get())),
           stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        puts("zelstream " XTUI_VERSION);
        return 0;
    }
    bool json = false;
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--json" && command == "decode") {
            json = true;
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
            fprintf(stderr, "zelstream: unknown option %s\n%s", argv[i], kUsage);
            return kExitUsage;
        } else if (!path) {
            path = argv[i];
        } else {
            fprintf(stderr, "zelstream: one FILE at most\n%s", kUsage);
            return kExitUsage;
        }
    }
    if (command != "decode" && command != "explain" && command != "encode") {
        fprintf(stderr, "zelstream: unknown command %s\n%s", command.c_str(), kUsage);
        return kExitUsage;
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes)) return kExitFile;

    int status;
    if (command == "decode") status = Decode(bytes, json);
    else if (command == "explain") status = Explain(bytes);
    else status = Encode(bytes);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "zelstream: cannot write standard output: %s\n", strerror(errno));
        return kExitFile;
    }
    return status;
}
