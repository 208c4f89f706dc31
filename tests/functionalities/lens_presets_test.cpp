/*
 * Exercises a store of named lens presets kept in one JSON file: reading, saving and deleting, the
 * rules for names and records, and the exact text written. Many tests go through run_op, which
 * turns a thrown LensPresetError into a code and a message that can be compared. A change reads
 * the existing file before it writes, so a file that cannot be read must make save and delete fail
 * and stay as it was. Several tests also count the entries of the folder, because a change must
 * leave no helper file beside the store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "functionalities/lens_presets.h"
#include "tests/support/test_support.h"

namespace velmora::lens {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::without_permission_override;
using testing::write_file;
namespace fs = std::filesystem;

// The focal length is the integer 50 here and 50.0 in RECORD_TEXT, so a save of this record also
// shows the conversion to a floating-point number. Each call parses a new record, which a test can
// change without touching the others.
PresetRecord valid_record() {
    return PresetRecord::parse(R"({
        "enabled": true, "camera_make": "Nikon", "camera_model": "D800",
        "lens_make": "Nikon", "lens_model": "AF-S Micro 60mm", "focal_length": 50,
        "aperture": 2.8, "distance": 1000.0, "correct_distortion": true,
        "correct_tca": true, "correct_vignetting": true})");
}

// One stored record in the file's own layout.
const std::string RECORD_TEXT = R"({
      "aperture": 2.8,
      "camera_make": "Nikon",
      "camera_model": "D800",
      "correct_distortion": true,
      "correct_tca": true,
      "correct_vignetting": true,
      "distance": 1000.0,
      "enabled": true,
      "focal_length": 50.0,
      "lens_make": "Nikon",
      "lens_model": "AF-S Micro 60mm"
    })";

// The body goes between the braces as it is, valid or not, which lets the broken cases reuse the
// frame. An empty body gives "presets": {}, the form of a store without presets.
std::string store_text(const std::string& presets_body) {
    return "{\n  \"presets\": {" + presets_body + "},\n  \"version\": 1\n}\n";
}

// The complete file after one save under the name Macro, compared byte for byte further down; the
// blanks around the record are part of the layout.
const std::string ONE_PRESET = store_text("\n    \"Macro\": " + RECORD_TEXT + "\n  ");

// Both texts are empty when the operation succeeded.
struct Outcome {
    std::string code;
    std::string message;
};

// Saves under Other while get and delete use Macro, so a save into a store that holds Macro is not
// refused as a duplicate. Only LensPresetError is turned into an outcome; an exception of another
// type leaves the function and fails the test.
Outcome run_op(const LensPresetStore& store, const std::string& op) {
    try {
        if (op == "names") store.names();
        else if (op == "get") store.get("Macro");
        else if (op == "save") store.save("Other", valid_record());
        else if (op == "delete") store.delete_preset("Macro");
        return {"", ""};
    } catch (const LensPresetError& e) {
        return {e.code(), e.what()};
    }
}

// The exact message is compared where the store words it itself. A prefix is enough where details
// of the underlying error follow, such as the JSON parser's own text.
struct BrokenFile {
    const char* label;
    std::string bytes;
    std::string code;
    std::string message;  // exact, or a prefix when prefix_only
    bool prefix_only = false;
};

TEST(LensPresetStore, BrokenFilesFailEveryOperationAndStayUntouched) {
    const std::string rec = RECORD_TEXT;
    // An object is checked for repeated keys when it is complete: in the second case version is
    // repeated earlier in the text, but the inner object closes first, so enabled is reported. The
    // version must be the integer 1, which neither 1.0 nor true is. The literal for the sharp s is
    // split before the e, because a hex escape would otherwise take that letter as a further
    // digit.
    const std::vector<BrokenFile> cases = {
        {"repeated key in a record",
         store_text(R"("Macro": {"aperture": 2.8, "aperture": 4.0}})"), "read_failed",
         "Could not read lens presets: Duplicate JSON key: aperture"},
        {"inner objects are checked first",
         R"({"version": 1, "version": 1, "presets": {"A": {"enabled": true, "enabled": false}}})",
         "read_failed", "Could not read lens presets: Duplicate JSON key: enabled"},
        {"repeated top-level key", R"({"version": 1, "presets": {}, "version": 1})",
         "read_failed", "Could not read lens presets: Duplicate JSON key: version"},
        {"byte-order mark", "\xEF\xBB\xBF" + ONE_PRESET, "read_failed",
         "Could not read lens presets: ", true},
        {"invalid UTF-8", store_text("\"Mac\xFFro\": " + rec), "read_failed",
         "Could not read lens presets: ", true},
        {"not JSON", "{\"version\": 1, \"presets\": ", "read_failed",
         "Could not read lens presets: ", true},
        {"NaN literal", R"({"version": NaN, "presets": {}})", "read_failed",
         "Could not read lens presets: ", true},
        {"version 2", R"({"presets": {}, "version": 2})", "unsupported_version",
         "Lens preset file version is not supported"},
        {"version 1.0", R"({"presets": {}, "version": 1.0})", "unsupported_version",
         "Lens preset file version is not supported"},
        {"version true", R"({"presets": {}, "version": true})", "unsupported_version",
         "Lens preset file version is not supported"},
        {"third top-level key", R"({"presets": {}, "version": 1, "x": 0})", "invalid_store",
         "Lens preset file has an invalid structure"},
        {"top level is an array", R"([1])", "invalid_store",
         "Lens preset file has an invalid structure"},
        {"presets as an array", R"({"presets": [], "version": 1})", "invalid_store",
         "Lens presets must be an object"},
        {"stored name with an outer blank", store_text("\" Macro\": " + rec), "invalid_store",
         "Stored lens preset names cannot have surrounding whitespace"},
        {"empty stored name", store_text("\"\": " + rec), "invalid_name",
         "Lens preset name must be a non-empty string"},
        {"names differing only in case",
         store_text("\"Macro\": " + rec + ", \"MACRO\": " + rec), "invalid_store",
         "Stored lens preset names must be unique"},
        {"sharp s and ss are one name",
         store_text("\"Stra\xC3\x9F" "e\": " + rec + ", \"STRASSE\": " + rec), "invalid_store",
         "Stored lens preset names must be unique"},
        {"stored record breaks a rule",
         store_text(R"("Macro": {"aperture": 2.8, "camera_make": "Nikon", "camera_model": "D800",
             "correct_distortion": true, "correct_tca": true, "correct_vignetting": true,
             "distance": 0, "enabled": true, "focal_length": 50.0, "lens_make": "Nikon",
             "lens_model": "L"})"),
         "invalid_params", "Distance must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path file = dir / "lens_presets.json";
        write_file(file, c.bytes);
        const LensPresetStore store(file);
        // The operations run one after another on the same file, so a change made by an earlier
        // one would also show up in those that follow.
        for (const std::string op : {"names", "get", "save", "delete"}) {
            SCOPED_TRACE(op);
            const Outcome out = run_op(store, op);
            EXPECT_EQ(out.code, c.code);
            if (c.prefix_only) {
                EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
                // Something must follow the prefix, or the message would not say what went wrong.
                EXPECT_GT(out.message.size(), c.message.size());
            } else {
                EXPECT_EQ(out.message, c.message);
            }
            EXPECT_EQ(read_file(file), c.bytes);
        }
        // Refused changes must not leave a temporary or lock file beside the store.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// Files no program writes, each refused by every operation at once (the bound is far
// above a linear read and far below a read that slows with the square of the keys),
// and left as it is.
TEST(LensPresetStore, HostileFilesAreRefusedQuickly) {
    std::string many_keys;
    // Builds "p0": 0, "p1": 0 and so on up to p99999, with a comma before each key but the first.
    for (int i = 0; i < 100000; ++i) many_keys += (i ? ", \"p" : "\"p") + std::to_string(i) + "\": 0";
    struct Hostile {
        const char* label;
        std::function<void(const fs::path&)> write;
        std::string code;
        std::string message_start;
    };
    // 4194304 is 4 * 1024 * 1024 bytes.
    const std::string too_large = "Could not read lens presets: The file is larger than 4194304 bytes";
    // The distinct keys get through the duplicate check, and the store is then refused because the
    // value 0 is not a record. The 3 MB text is below the size limit and reaches the parser, while
    // the 20 MB one is refused for its size. The file with 400 MB of white space would be a valid
    // store otherwise, so the limit has to count the bytes of the file and not what they hold.
    const Hostile cases[] = {
        {"100,000 keys",
         [&](const fs::path& f) { write_file(f, "{\"presets\": {" + many_keys + "}, \"version\": 1}"); },
         "invalid_params", "Lens preset parameters must be an object"},
        {"100,000 keys, the last repeating the first",
         [&](const fs::path& f) {
             write_file(f, "{\"presets\": {" + many_keys + ", \"p0\": 0}, \"version\": 1}");
         },
         "read_failed", "Could not read lens presets: Duplicate JSON key: p0"},
        {"3 MB unterminated string",
         [](const fs::path& f) { write_file(f, "{\"presets\": {\"" + std::string(3'000'000, 'a')); },
         "read_failed", "Could not read lens presets: [json.exception.parse_error.101]"},
        {"20 MB unterminated string",
         [](const fs::path& f) { write_file(f, "{\"presets\": {\"" + std::string(20'000'000, 'a')); },
         "read_failed", too_large},
        {"400 MB of white space before a valid store",
         [](const fs::path& f) {
             write_file(f, std::string(400'000'000, ' ') + "{\"presets\": {}, \"version\": 1}");
         },
         "read_failed", too_large},
        {"400 MB sparse file",
         [](const fs::path& f) {
             write_file(f, "{");
             // Extends the file to its full length without writing the data; the added part reads
             // as zero bytes.
             fs::resize_file(f, 400'000'000);
         },
         "read_failed", too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path file = dir / "lens_presets.json";
        c.write(file);
        // The size stands in for the content here, as reading 400 MB back after the calls would be
        // slow.
        const auto size = fs::file_size(file);
        const LensPresetStore store(file);
        for (const std::string op : {"names", "get", "save", "delete"}) {
            SCOPED_TRACE(op);
            // A steady clock is not moved by changes of the system time. The bound applies to one
            // operation, not to the four together.
            const auto start = std::chrono::steady_clock::now();
            const Outcome out = run_op(store, op);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_EQ(out.code, c.code);
            // The parser's message can quote the text it has read, which may be megabytes long, so
            // a failure prints just its start.
            EXPECT_EQ(out.message.rfind(c.message_start, 0), 0u) << out.message.substr(0, 200);
        }
        EXPECT_EQ(fs::file_size(file), size);
    }
}

TEST(LensPresetStore, FolderInPlaceOfTheFileIsUnreadable) {
    TempDir dir;
    const fs::path file = dir / "lens_presets.json";
    fs::create_directory(file);
    const LensPresetStore store(file);
    // A folder at the path must not pass for a missing file, for which names would return an empty
    // list and save would create the store.
    for (const std::string op : {"names", "get", "save", "delete"}) {
        const Outcome out = run_op(store, op);
        EXPECT_EQ(out.code, "read_failed") << op;
        EXPECT_EQ(out.message.rfind("Could not read lens presets: ", 0), 0u) << out.message;
    }
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(fs::is_empty(file));
}

// The store's message puts a prefix before the reason; the cause keeps the original exception,
// with its own type and unprefixed text.
TEST(LensPresetStore, ReadFailureKeepsTheUnderlyingErrorAsCause) {
    TempDir dir;
    write_file(dir / "p.json", R"({"version": 1, "version": 1})");
    try {
        LensPresetStore(dir / "p.json").names();
        FAIL() << "no error";
    } catch (const LensPresetError& e) {
        ASSERT_TRUE(e.cause());
        try {
            // Rethrowing is the way to look inside an exception_ptr. A cause of another type would
            // pass both handlers and fail the test.
            std::rethrow_exception(e.cause());
        } catch (const ValueError& cause) {
            EXPECT_STREQ(cause.what(), "Duplicate JSON key: version");
        }
    }
}

TEST(LensPresetStore, MissingFileThenFirstSaveWritesTheLayout) {
    TempDir dir;
    // Neither a nor b exists yet, so the first save has to create both levels.
    const fs::path file = dir / "a" / "b" / "lens_presets.json";
    const LensPresetStore store(file);
    // A missing file counts as an empty store, not as a read error.
    EXPECT_TRUE(store.names().empty());
    EXPECT_EQ(run_op(store, "get").code, "not_found");
    try {
        store.delete_preset("  Macro ");
        FAIL() << "no error";
    } catch (const LensPresetError& e) {
        EXPECT_EQ(e.code(), "not_found");
        // The message gives the name as it is looked up, without the outer blanks.
        EXPECT_STREQ(e.what(), "Lens preset not found: Macro");
    }
    // Neither the reads nor the failed delete may create folders.
    EXPECT_FALSE(fs::exists(file.parent_path()));

    // The no-break space U+00A0 is trimmed like the ASCII blanks, and the caller gets back the
    // name that was stored.
    EXPECT_EQ(store.save(" \tMacro\u00A0\n", valid_record()), "Macro");
    EXPECT_EQ(read_file(file), ONE_PRESET);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so this asks for
    // read and write by the owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    const PresetRecord got = store.get("MACRO");
    EXPECT_TRUE(got.at("focal_length").is_number_float());
    // Parsing the dumped text into a plain nlohmann::json sorts the keys, so the comparisons below
    // ignore the order in which a record holds its fields.
    const auto unordered = [](const PresetRecord& r) { return nlohmann::json::parse(r.dump()); };
    EXPECT_EQ(unordered(got), unordered(LensPresetStore::validate_params(valid_record())));
    // The conversion to the typed form and back must lose no field.
    EXPECT_EQ(unordered(to_preset_record(from_preset_record(got))), unordered(got));
}

TEST(LensPresetStore, TextsAndOrderInTheFile) {
    TempDir dir;
    const fs::path file = dir / "lens_presets.json";
    const LensPresetStore store(file);
    PresetRecord rec = valid_record();
    rec["lens_model"] = " Objektiv \"Größe\"\n ";  // kept untrimmed, escaped only where JSON must
    // Stored as 64.0, since integers are converted; the distance below is written with an
    // exponent, as 1e+20.
    rec["aperture"] = 64;
    rec["distance"] = 1e20;
    store.save("apple", rec);
    store.save("Banana", valid_record());
    store.save("Ärger", valid_record());
    // The list ignores case, so apple comes before Banana, although the file has them the other
    // way round.
    EXPECT_EQ(store.names(), (std::vector<std::string>{"apple", "Banana", "Ärger"}));
    const std::string text = read_file(file);
    // Code-point order in the file: capitals, then small letters, then the rest.
    EXPECT_LT(text.find("\"Banana\""), text.find("\"apple\""));
    // In UTF-8 the first byte of Ä is above the ASCII letters, so it sorts last in the file too.
    EXPECT_LT(text.find("\"apple\""), text.find("\"Ärger\""));
    // The quotes and the line break are escaped, while ö and ß stay as plain UTF-8.
    EXPECT_NE(text.find("\"lens_model\": \" Objektiv \\\"Größe\\\"\\n \""), std::string::npos);
    EXPECT_NE(text.find("\"aperture\": 64.0,"), std::string::npos);
    EXPECT_NE(text.find("\"distance\": 1e+20,"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The text ends in one line break, not two.
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(store.get("APPLE").at("lens_model"), " Objektiv \"Größe\"\n ");
}

TEST(LensPresetStore, NamesMatchUnderFullCaseFolding) {
    TempDir dir;
    const LensPresetStore store(dir / "p.json");
    EXPECT_EQ(store.save("Macro", valid_record()), "Macro");

    PresetRecord other = valid_record();
    other["focal_length"] = 105.0;
    try {
        // Without the third argument a save never replaces a preset. The name matches after
        // trimming and folding, and the error shows the stored spelling, not the one passed in.
        store.save(" mACRO ", other);
        FAIL() << "no error";
    } catch (const LensPresetExistsError& e) {
        EXPECT_EQ(e.code(), "exists");
        EXPECT_STREQ(e.what(), "Lens preset already exists: Macro");
    }
    EXPECT_EQ(store.get("macro").at("focal_length"), 50.0);
    // Overwriting replaces the record but keeps the name as first saved, which is also what the
    // call returns.
    EXPECT_EQ(store.save("mACRO", other, true), "Macro");
    EXPECT_EQ(store.get("Macro").at("focal_length"), 105.0);
    EXPECT_EQ(store.names(), std::vector<std::string>{"Macro"});

    store.save("Stra\u00DFe", valid_record());
    // The sharp s folds to ss, two letters for one; lowercasing letter by letter would miss this
    // match.
    EXPECT_NO_THROW(store.get("STRASSE"));
    EXPECT_THROW(store.save("strasse", valid_record()), LensPresetExistsError);
    // No normalisation: precomposed and decomposed accents are different names.
    store.save("Caf\u00E9", valid_record());
    // U+00E9 is one code point, and e followed by U+0301 is two that look the same on screen.
    EXPECT_EQ(store.save("Cafe\u0301", valid_record()), "Cafe\u0301");
    // Macro, Straße and the two spellings of Café.
    EXPECT_EQ(store.names().size(), 4u);

    // The capital É folds to the precomposed é, so this removes that preset and leaves the
    // decomposed one.
    store.delete_preset("  CAF\u00C9");
    EXPECT_EQ(store.names(),
              (std::vector<std::string>{"Cafe\u0301", "Macro", "Stra\u00DFe"}));
}

TEST(LensPresetStore, BlankNameIsRefusedBeforeTheFileIsRead) {
    TempDir dir;
    // With this content a save that read the file first would fail with read_failed, not
    // invalid_name.
    write_file(dir / "p.json", "not json");
    const LensPresetStore store(dir / "p.json");
    // The third name holds a no-break space, a next-line character, an em space and a control
    // character, which count as blanks as well. The last one is not valid UTF-8 and gets the same
    // refusal.
    for (const std::string name : {"", " \t\r\n", "\u00A0\u0085\u2003\u001F", "\xFF"}) {
        try {
            store.save(name, valid_record());
            FAIL() << "no error";
        } catch (const LensPresetError& e) {
            EXPECT_EQ(e.code(), "invalid_name");
            EXPECT_STREQ(e.what(), "Lens preset name must be a non-empty string");
        }
    }
    // get and delete read the file before they look at the name.
    EXPECT_EQ(run_op(store, "get").code, "read_failed");
    try {
        store.get(" ");
    } catch (const LensPresetError& e) {
        EXPECT_EQ(e.code(), "read_failed");
    }
}

TEST(LensPresetStore, DeletingTheLastPresetLeavesAnEmptyStore) {
    TempDir dir;
    const LensPresetStore store(dir / "p.json");
    store.save("Macro", valid_record());
    store.delete_preset("macro");
    // The file stays and holds an empty object; it is not removed with its last preset.
    EXPECT_EQ(read_file(dir / "p.json"), "{\n  \"presets\": {},\n  \"version\": 1\n}\n");
    EXPECT_TRUE(store.names().empty());
}

TEST(LensPresetStore, UnwritableFolderGivesWriteFailedAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path folder = dir / "presets";
    const fs::path file = folder / "lens_presets.json";
    const LensPresetStore store(file);
    store.save("Macro", valid_record());
    const std::string before = read_file(file);

    // Reading and listing still work, but no entry can be created or renamed in the folder. Both
    // operations therefore get past the read and fail when they write.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Outcome save_out, delete_out, create_out;
    // Permission bits do not stop the root user, so the calls run inside this helper; otherwise
    // the writes could succeed.
    without_permission_override([&] {
        save_out = run_op(store, "save");
        delete_out = run_op(store, "delete");
    });
    // Given back before the checks, so that the folder can be cleaned up afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    for (const Outcome& out : {save_out, delete_out}) {
        EXPECT_EQ(out.code, "write_failed");
        EXPECT_EQ(out.message.rfind("Could not save lens presets: ", 0), 0u) << out.message;
    }
    // A failed change leaves the old store complete, with nothing half-written in its place or
    // beside it.
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A folder that cannot be created.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Here the folder new is missing and its parent refuses new entries, so the save fails before
    // there is a file. The code is the same as for a failed write.
    without_permission_override(
        [&] { create_out = run_op(LensPresetStore(dir / "new" / "p.json"), "save"); });
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(create_out.code, "write_failed");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(LensPresetStore, ConcurrentChangesAllSurvive) {
    // Eight writers, each with its own store object as two windows of the program would
    // have, save 25 names each into one file; then half of them delete what they saved.
    TempDir dir;
    const fs::path file = dir / "lens_presets.json";
    constexpr int WRITERS = 8, NAMES = 25;
    // Starts one thread per writer and joins them all before it returns, so the two phases below
    // never overlap. An exception that leaves a thread ends the whole program, so a change that
    // failed while waiting for another would not go unnoticed.
    const auto run_writers = [&](const std::function<void(const LensPresetStore&, int, int)>& op) {
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&, w] {
                // The store is created inside the thread, so the writers share nothing but the
                // file, and the changes have to be kept apart through the file system.
                const LensPresetStore store(file);
                for (int n = 0; n < NAMES; ++n) op(store, w, n);
            });
        for (auto& t : writers) t.join();
    };
    const auto name = [](int w, int n) { return "W" + std::to_string(w) + " N" + std::to_string(n); };

    // A save reads the file, adds a name and writes everything back. If two overlapped, the later
    // write would drop the other's name and the set of 8 * 25 = 200 names would have gaps.
    run_writers([&](const LensPresetStore& store, int w, int n) { store.save(name(w, n), valid_record()); });
    std::set<std::string> expected;
    for (int w = 0; w < WRITERS; ++w)
        for (int n = 0; n < NAMES; ++n) expected.insert(name(w, n));
    const std::vector<std::string> saved = LensPresetStore(file).names();
    EXPECT_EQ(std::set<std::string>(saved.begin(), saved.end()), expected);
    // The set would hide a name listed twice; the count does not.
    EXPECT_EQ(saved.size(), expected.size());

    // Even writers delete their names while odd ones save theirs again, which needs the overwrite
    // flag. A lost change would bring back a deleted name.
    run_writers([&](const LensPresetStore& store, int w, int n) {
        if (w % 2 == 0) store.delete_preset(name(w, n));
        else store.save(name(w, n), valid_record(), true);
    });
    // The four odd writers keep 25 names each, which makes 100.
    EXPECT_EQ(LensPresetStore(file).names().size(), static_cast<std::size_t>(WRITERS / 2 * NAMES));
    // The lock file goes with the change: the folder holds the store alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LensPresetStore, DefaultPathIsInTheUsersApplicationSupportFolder) {
    // The default path is built from HOME, so the variable has to be set before the store is
    // created.
    testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(LensPresetStore().path(),
              fs::path("/home/someone/Library/Application Support/Velmora/lens_presets.json"));
    // A path passed in is kept as given; a relative one is not made absolute.
    EXPECT_EQ(LensPresetStore(fs::path("rel/p.json")).path(), fs::path("rel/p.json"));
}

TEST(LensPresetValidation, RulesInOrder) {
    struct Case {
        const char* label;
        // Changes a valid record in the one way the case is about; a null message means that the
        // record must still pass.
        std::function<void(PresetRecord&)> change;
        const char* message;  // nullptr: passes
    };
    // The smallest double above zero: the distance has no lower bound other than being positive.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The limits themselves are allowed: 1 and 2000 for the focal length, 0.5 and 64 for the
    // aperture. In "kinds before ranges" the focal length 0 is out of range, yet the null distance
    // is reported, so the types of the fields are checked before the first range. The three
    // correction switches must equal enabled, so a record with the four flags off is valid.
    const std::vector<Case> cases = {
        {"not an object", [](PresetRecord& r) { r = PresetRecord::array(); },
         "Lens preset parameters must be an object"},
        {"twelfth key", [](PresetRecord& r) { r["extra"] = 1; },
         "Lens preset parameters have invalid fields"},
        {"missing key", [](PresetRecord& r) { r.erase("correct_tca"); },
         "Lens preset parameters have invalid fields"},
        {"blank text", [](PresetRecord& r) { r["lens_make"] = " \t"; },
         "Lens preset field must be a non-empty string: lens_make"},
        {"number as text", [](PresetRecord& r) { r["camera_model"] = 5; },
         "Lens preset field must be a non-empty string: camera_model"},
        {"text with blanks", [](PresetRecord& r) { r["camera_make"] = " Nikon "; }, nullptr},
        {"number as boolean", [](PresetRecord& r) { r["enabled"] = 1; },
         "Lens preset field must be a boolean: enabled"},
        {"boolean as number", [](PresetRecord& r) { r["aperture"] = true; },
         "Lens preset field must be a finite number: aperture"},
        {"text as number", [](PresetRecord& r) { r["focal_length"] = "50"; },
         "Lens preset field must be a finite number: focal_length"},
        {"infinite number", [](PresetRecord& r) {
             r["distance"] = std::numeric_limits<double>::infinity();
         }, "Lens preset field must be a finite number: distance"},
        {"kinds before ranges", [](PresetRecord& r) {
             r["focal_length"] = 0;
             r["distance"] = nullptr;
         }, "Lens preset field must be a finite number: distance"},
        {"focal 1", [](PresetRecord& r) { r["focal_length"] = 1; }, nullptr},
        {"focal 2000", [](PresetRecord& r) { r["focal_length"] = 2000.0; }, nullptr},
        {"focal 0.999", [](PresetRecord& r) { r["focal_length"] = 0.999; },
         "Focal length must be between 1 and 2000"},
        {"focal 2000.5", [](PresetRecord& r) { r["focal_length"] = 2000.5; },
         "Focal length must be between 1 and 2000"},
        {"aperture 0.5", [](PresetRecord& r) { r["aperture"] = 0.5; }, nullptr},
        {"aperture 64", [](PresetRecord& r) { r["aperture"] = 64; }, nullptr},
        {"aperture 0.49", [](PresetRecord& r) { r["aperture"] = 0.49; },
         "Aperture must be between 0.5 and 64"},
        {"aperture 64.1", [](PresetRecord& r) { r["aperture"] = 64.1; },
         "Aperture must be between 0.5 and 64"},
        {"distance 0", [](PresetRecord& r) { r["distance"] = 0; }, "Distance must be positive"},
        {"smallest distance", [tiny](PresetRecord& r) { r["distance"] = tiny; }, nullptr},
        {"huge distance", [](PresetRecord& r) { r["distance"] = 1e300; }, nullptr},
        {"enabled with a switch off", [](PresetRecord& r) { r["correct_tca"] = false; },
         "Correction flags must match the enabled state"},
        {"disabled with a switch on", [](PresetRecord& r) { r["enabled"] = false; },
         "Correction flags must match the enabled state"},
        {"all four off", [](PresetRecord& r) {
             for (const auto f : BOOLEAN_FIELDS) r[std::string(f)] = false;
         }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PresetRecord rec = valid_record();
        c.change(rec);
        if (!c.message) {
            const PresetRecord out = LensPresetStore::validate_params(rec);
            // Integers such as the focal length 1 must come back as floating-point numbers.
            for (const char* f : {"focal_length", "aperture", "distance"})
                EXPECT_TRUE(out.at(f).is_number_float()) << f;
            // The text " Nikon " passes and keeps its blanks; blanks count only when there is
            // nothing else.
            EXPECT_EQ(out.at("camera_make"), rec.at("camera_make"));
            continue;
        }
        try {
            LensPresetStore::validate_params(rec);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "passed";
        } catch (const LensPresetError& e) {
            EXPECT_EQ(e.code(), "invalid_params");
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(LensPresetValidation, ErrorKinds) {
    const LensPresetError plain("x");
    EXPECT_EQ(plain.code(), "preset_error");
    const LensPresetExistsError exists("y");
    const LensPresetError& base = exists;
    // Code that catches the base class by reference can still tell a name clash by its code.
    EXPECT_EQ(base.code(), "exists");
    // Preset errors are not ValueErrors, so a handler for ValueError does not catch them.
    EXPECT_EQ(dynamic_cast<const ValueError*>(&base), nullptr);
}

}  // namespace
}  // namespace velmora::lens
