// Whole runs of the real program: a complete run, the end of input at every prompt, and
// every way a run can fail, each checked on the console, the files and the exit status.
#include "transcript.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <map>
#include <vector>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

using namespace says;
namespace fs = std::filesystem;

const std::string MODEL = "# a small table\r\n"
                          "ModelBegin\n"
                          "ClumpBegin\n"
                          "Color 0.5 0.3 0.1\n"
                          "  Vertex -0.5 0.75 -0.25 UV 0 0\n"
                          "VertexExt 0.5 0.75 0.25 UV 1 1\n"
                          "Quad 1 2 3 4\n"
                          "ClumpEnd\n"
                          "ModelEnd";
const std::string SCALED = "# a small table\r\n"
                           "ModelBegin\n"
                           "ClumpBegin\n"
                           "Color 0.5 0.3 0.1\n"
                           "  Vertex -1.00000000 0.75000000 0.75000000 UV 0 0\n"
                           "VertexExt 1.00000000 0.75000000 -0.75000000 UV 1 1\n"
                           "Quad 1 4 3 2\n"
                           "ClumpEnd\n"
                           "ModelEnd";

struct Run : testing::Test {
    TestFolder folder;
    void SetUp() override {
        folder.write("table.rwx", MODEL);
    }
};

// The model holds a CR LF line among LF lines: each keeps its line end, on Windows too, where
// only the log and the console are text and so CR LF (as_text).
TEST_F(Run, CompleteRunWritesTheModelAndTheLog) {
    Transcript run = run_quendivar(folder, "table.rwx\ny\nwide.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("table.rwx", "wide.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("wide.rwx"), SCALED);
    EXPECT_EQ(folder.read("table.rwx"), MODEL);
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("table.rwx", "wide.rwx", "2", "1", "-3")));
}

TEST_F(Run, AnExistingNewModelIsReplaced) {
    folder.write("wide.rwx", std::string(100000, 'x'));
    run_quendivar(folder, "table.rwx\ny\nwide.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(folder.read("wide.rwx"), SCALED);
}

// A model of many MiB is rewritten in chunks by several threads, and comes out exactly as
// its parts would one by one; it replaces a file, so it is handed to the disk as it grows.
TEST_F(Run, ABigModelComesOutAsItsPartsWould) {
    folder.write("wide.rwx", "an earlier model\n");
    std::string big;
    std::string expected;
    while (big.size() < 9 * 1024 * 1024) {
        big += MODEL + "\n";
        expected += SCALED + "\n";
    }
    folder.write("big.rwx", big);
    Transcript run = run_quendivar(folder, "big.rwx\ny\nwide.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(folder.read("wide.rwx") == expected) << "the big model came out otherwise";
}

// Models are copied as bytes on every system: a Ctrl-Z (which Windows' text files take for
// their end), LF-only lines, lone CRs.
struct ByteCase {
    const char *what;
    std::string model;
};

void PrintTo(const ByteCase &bytes, std::ostream *out) {
    *out << bytes.what;
}

const ByteCase BYTE_CASES[] = {
    {"a Ctrl-Z among the lines", "Vertex 1 2 3\n\x1A# after it\nVertex 1 2 3\n"},
    {"a Ctrl-Z at the end", "Vertex 1 2 3\n\x1A"},
    {"LF lines", "ModelBegin\nVertex 1 2 3\nModelEnd\n"},
    {"lone CRs", "ModelBegin\r\nVertex 1 2 3\r\r\n# a\rb\n\r"},
};

class Bytes : public Run, public testing::WithParamInterface<ByteCase> {};

TEST_P(Bytes, AreCopiedAsTheyAre) {
    const std::string &model = GetParam().model;
    folder.write("bytes.rwx", model);
    Transcript run = run_quendivar(folder, "bytes.rwx\ny\nnew.rwx\ny\n1\n1\n1\n");
    EXPECT_EQ(run.status, 0);
    std::string expected = model;
    for (std::size_t at = expected.find("1 2 3"); at != std::string::npos;
         at = expected.find("1 2 3", at)) {
        expected.replace(at, 5, "1.00000000 2.00000000 3.00000000");
    }
    EXPECT_EQ(folder.read("new.rwx"), expected);
}

INSTANTIATE_TEST_SUITE_P(Run, Bytes, testing::ValuesIn(BYTE_CASES));

struct EndOfInputCase {
    const char *prompt;
    std::string answers;
    std::string printed;
    int status;
    bool completes;
};

void PrintTo(const EndOfInputCase &end, std::ostream *out) {
    *out << end.prompt;
}

const std::string NO_NAME_REPORT = failure("Unable to open ", "", MODEL_FILE_HINT);

// An answer that never comes reads as empty: empty names accept, then cannot be opened;
// empty factors are replaced by 1 and the run completes.
const EndOfInputCase END_OF_INPUT_CASES[] = {
    {"first name", "", INPUT_PROMPT + echo("") + OUTPUT_PROMPT + echo("") + "\n" + NO_NAME_REPORT,
     1, false},
    {"first confirmation", "table.rwx\n",
     INPUT_PROMPT + echo("table.rwx") + OUTPUT_PROMPT + echo("") + "\n" + NO_NAME_REPORT, 1, false},
    {"second name", "table.rwx\ny\n",
     INPUT_PROMPT + echo("table.rwx") + GREAT + OUTPUT_PROMPT + echo("") + "\n" + NO_NAME_REPORT, 1,
     false},
    {"second confirmation", "table.rwx\ny\nnew.rwx",
     INPUT_PROMPT + echo("table.rwx") + GREAT + OUTPUT_PROMPT + echo("new.rwx") + "\n" +
         factors(NO_ZERO, NO_ZERO, NO_ZERO),
     0, true},
    {"X factor", "table.rwx\ny\nnew.rwx\ny\n",
     names_accepted("table.rwx", "new.rwx") + factors(NO_ZERO, NO_ZERO, NO_ZERO), 0, true},
    {"Y factor", "table.rwx\ny\nnew.rwx\ny\n2\n",
     names_accepted("table.rwx", "new.rwx") + factors("", NO_ZERO, NO_ZERO), 0, true},
    {"Z factor", "table.rwx\ny\nnew.rwx\ny\n2\n1\n",
     names_accepted("table.rwx", "new.rwx") + factors("", "", NO_ZERO), 0, true},
};

class EndOfInput : public Run, public testing::WithParamInterface<EndOfInputCase> {};

TEST_P(EndOfInput, AtEveryPrompt) {
    const EndOfInputCase &end = GetParam();
    Transcript run = run_quendivar(folder, end.answers);
    EXPECT_EQ(run.printed, as_text(end.printed));
    EXPECT_EQ(run.status, end.status);
    EXPECT_EQ(folder.exists("new.rwx"), end.completes);
    // A run that ends before the new model is opened may leave an empty run log.
    if (!end.completes) {
        EXPECT_EQ(folder.read("QuendivarLog.txt"), "");
    }
    EXPECT_EQ(folder.read("table.rwx"), MODEL);
}

INSTANTIATE_TEST_SUITE_P(Run, EndOfInput, testing::ValuesIn(END_OF_INPUT_CASES));

struct OpenFailureCase {
    const char *what;
    void (*prepare)(const TestFolder &folder); // makes what cannot be opened
    std::string answers;
    std::string input;
    std::string output;
    std::string unopened;
    std::string hint;
};

void PrintTo(const OpenFailureCase &failure, std::ostream *out) {
    *out << failure.what;
}

// The wait after a report discards a line of any length.
const std::string LONG_LINE(1000000, 'x');

const std::string EARLIER_MODEL = "ModelBegin\nModelEnd\n";
const std::string EARLIER_RECORD = "an earlier run\n";

void make_models_folder(const TestFolder &folder) {
    fs::create_directory(folder.work / "models");
}

void make_run_log_a_folder(const TestFolder &folder) {
    fs::create_directory(folder.work / "QuendivarLog.txt");
}

// A run log that cannot be written: a read-only file, or, for a user whom file modes do not
// stop (root), a link to a file the system itself refuses to open for writing.
void make_run_log_read_only(const TestFolder &folder) {
    fs::path log = folder.work / "QuendivarLog.txt";
    folder.write("QuendivarLog.txt", EARLIER_RECORD);
    fs::permissions(log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (std::FILE *writable = std::fopen(log.string().c_str(), "a")) {
        std::fclose(writable);
        // Windows will not remove a read-only file.
        fs::permissions(log, fs::perms::owner_all);
        fs::remove(log);
        std::error_code unlinkable;
        fs::create_symlink("/sys/kernel/notes", log, unlinkable);
        if (std::FILE *still_writable = std::fopen(log.string().c_str(), "a")) {
            std::fclose(still_writable);
            fs::remove(log);
        }
    }
}

void nothing_to_make(const TestFolder &) {}

std::string zipped(const std::string &name, const std::string &model);

// A run log that is another name of the original, plain or zipped, through a hard link or a
// symbolic one: a record appended to it would change the original.
void hard_link_run_log_to_the_original(const TestFolder &folder) {
    fs::create_hard_link(folder.work / "table.rwx", folder.work / "QuendivarLog.txt");
}

void hard_link_run_log_to_a_zipped_original(const TestFolder &folder) {
    folder.write("chair.zip", zipped("chair.rwx", MODEL));
    fs::create_hard_link(folder.work / "chair.zip", folder.work / "QuendivarLog.txt");
}

const std::string LOG_IS_ORIGINAL_HINT =
    "It leads to the model you are changing, so the record of this run would be written into "
    "the model; rename it and retry\n";
const std::string LOG_IS_NEW_MODEL_HINT = "It leads to the new file, so the new model would take "
                                          "the place of its records; rename it and retry\n";
const std::string LOG_IS_FOLDER_HINT = "It is a folder, not a file, so no record of this run can "
                                       "be kept in it; rename it and retry\n";
const std::string LOG_IS_PIPE_HINT = "It is a named pipe, not a file, so no record of this run "
                                     "can be kept in it; rename it and retry\n";

#ifndef _WIN32
void make_link_into_a_missing_folder(const TestFolder &folder) {
    fs::create_symlink("missing/new.rwx", folder.work / "link.rwx");
}

void make_link_to_itself(const TestFolder &folder) {
    fs::create_symlink("link.rwx", folder.work / "link.rwx");
}

void link_run_log_to_the_original(const TestFolder &folder) {
    fs::create_symlink("table.rwx", folder.work / "QuendivarLog.txt");
}

void link_run_log_to_a_zipped_original(const TestFolder &folder) {
    folder.write("chair.zip", zipped("chair.rwx", MODEL));
    fs::create_symlink("chair.zip", folder.work / "QuendivarLog.txt");
}

// A run log that is a link to the new name, which is missing: opening the log would create the
// file that the new model then takes the place of.
void link_run_log_to_a_missing_new_name(const TestFolder &folder) {
    fs::create_symlink("fresh.rwx", folder.work / "QuendivarLog.txt");
}

// A FIFO no program reads: opening it for writing would wait for a reader.
void make_run_log_a_fifo(const TestFolder &folder) {
    ASSERT_EQ(mkfifo((folder.work / "QuendivarLog.txt").c_str(), 0666), 0);
}
#endif

// What the folder holds, by name: a file's bytes, a link's target, or that it is neither.
std::map<std::string, std::string> folder_entries(const TestFolder &folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder.work)) {
        fs::file_status status = entry.symlink_status();
        std::string &held = entries[entry.path().filename().string()];
        if (fs::is_symlink(status)) {
            held = "a link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            held = read_file(entry.path());
        } else {
            held = "neither a file nor a link";
        }
    }
    return entries;
}

// Every case has a new model from an earlier run in the folder: no failed run may empty it.
const OpenFailureCase OPEN_FAILURE_CASES[] = {
    {"output in a missing folder", nothing_to_make, "table.rwx\ny\nmissing/new.rwx\ny\n",
     "table.rwx", "missing/new.rwx", "missing/new.rwx", MODEL_FILE_HINT},
    {"output that is a directory", make_models_folder, "table.rwx\ny\nmodels\ny\n", "table.rwx",
     "models", "models", MODEL_FILE_HINT},
    {"input that does not exist", nothing_to_make, "none.rwx\ny\nnew.rwx\ny\n", "none.rwx",
     "new.rwx", "none.rwx", MODEL_FILE_HINT},
#ifndef _WIN32
    // Windows drops a name's trailing spaces: there the two are one file, and refused as such.
    {"a typo in the original's name, the new model named as it", nothing_to_make,
     "new.rwx \ny\nnew.rwx\ny\n", "new.rwx ", "new.rwx", "new.rwx ", MODEL_FILE_HINT},
    {"output a link into a missing folder", make_link_into_a_missing_folder,
     "table.rwx\ny\nlink.rwx\ny\n", "table.rwx", "link.rwx", "link.rwx", MODEL_FILE_HINT},
    {"output a link to itself", make_link_to_itself, "table.rwx\ny\nlink.rwx\ny\n", "table.rwx",
     "link.rwx", "link.rwx", MODEL_FILE_HINT},
    {"run log a link to the original", link_run_log_to_the_original, "table.rwx\ny\nnew.rwx\ny\n",
     "table.rwx", "new.rwx", "QuendivarLog.txt", LOG_IS_ORIGINAL_HINT},
    {"run log a link to a zipped original", link_run_log_to_a_zipped_original,
     "chair.zip\ny\nnew.rwx\ny\n", "chair.zip", "new.rwx", "QuendivarLog.txt",
     LOG_IS_ORIGINAL_HINT},
    {"run log a link to the missing new model", link_run_log_to_a_missing_new_name,
     "table.rwx\ny\nfresh.rwx\ny\n", "table.rwx", "fresh.rwx", "QuendivarLog.txt",
     LOG_IS_NEW_MODEL_HINT},
    {"run log that is a FIFO with no reader", make_run_log_a_fifo, "table.rwx\ny\nnew.rwx\ny\n",
     "table.rwx", "new.rwx", "QuendivarLog.txt", LOG_IS_PIPE_HINT},
#endif
    {"run log a hard link to the original", hard_link_run_log_to_the_original,
     "table.rwx\ny\nnew.rwx\ny\n", "table.rwx", "new.rwx", "QuendivarLog.txt",
     LOG_IS_ORIGINAL_HINT},
    {"run log a hard link to a zipped original", hard_link_run_log_to_a_zipped_original,
     "chair.zip\ny\nnew.rwx\ny\n", "chair.zip", "new.rwx", "QuendivarLog.txt",
     LOG_IS_ORIGINAL_HINT},
    {"input that is a directory", make_models_folder, "models\ny\nnew.rwx\ny\n" + LONG_LINE,
     "models", "new.rwx", "models", MODEL_FILE_HINT},
    {"run log that is a directory", make_run_log_a_folder, "table.rwx\ny\nnew.rwx\ny\n\n",
     "table.rwx", "new.rwx", "QuendivarLog.txt", LOG_IS_FOLDER_HINT},
    {"run log that is read-only", make_run_log_read_only, "table.rwx\ny\nnew.rwx\ny\n", "table.rwx",
     "new.rwx", "QuendivarLog.txt", RUN_LOG_HINT},
};

class OpenFailure : public Run, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, IsReportedWithTheFilesNameAndNoModelIsTouched) {
    const OpenFailureCase &failed = GetParam();
    folder.write("new.rwx", EARLIER_MODEL);
    failed.prepare(folder);
    bool log_prepared = folder.exists("QuendivarLog.txt");
    if (failed.hint == RUN_LOG_HINT && !log_prepared) {
        GTEST_SKIP() << "no file here refuses this user writing";
    }
    std::map<std::string, std::string> before = folder_entries(folder);
    Transcript run = run_quendivar(folder, failed.answers);
    EXPECT_EQ(run.printed, as_text(names_accepted(failed.input, failed.output) +
                                   failure("Unable to open ", failed.unopened, failed.hint)));
    EXPECT_EQ(run.status, 1);
    // No file is changed or created, but for a run log that was missing: opened before the new
    // model failed to open, it may be left empty.
    std::map<std::string, std::string> after = folder_entries(folder);
    if (!log_prepared) {
        EXPECT_EQ(after["QuendivarLog.txt"], "");
        after.erase("QuendivarLog.txt");
    }
    EXPECT_EQ(after, before);
    fs::path log = folder.work / "QuendivarLog.txt";
    if (fs::is_regular_file(fs::symlink_status(log))) {
        // Windows will not remove a read-only file.
        fs::permissions(log, fs::perms::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(Run, OpenFailure, testing::ValuesIn(OPEN_FAILURE_CASES));

// The example batch files in the guide, run as a user would on a folder of models: plain ones,
// one with its extension in capitals, a zipped one, one that cannot be rescaled, as its new
// model's name is taken by a folder, and one that is the new model of an earlier batch, which
// is left alone. Each case types its own factors after the batch file's name.
struct BatchCase {
    const char *what;
    std::string factors;
    int status;
    std::vector<std::string> said; // runs of whole lines it prints, a line end after each
    std::string scaled;            // every new model, or empty when not compared
};

void PrintTo(const BatchCase &batch, std::ostream *out) {
    *out << batch.what;
}

const std::string AT_ONE_AND_A_HALF = "# a small table\r\n"
                                      "ModelBegin\n"
                                      "ClumpBegin\n"
                                      "Color 0.5 0.3 0.1\n"
                                      "  Vertex -0.75000000 1.12500000 -0.37500000 UV 0 0\n"
                                      "VertexExt 0.75000000 1.12500000 0.37500000 UV 1 1\n"
                                      "Quad 1 2 3 4\n"
                                      "ClumpEnd\n"
                                      "ModelEnd";

const std::vector<std::string> EVERY_MODEL_SAID = {
    "\"table.rwx\": rescaled into \"scaled-table.rwx\"\n",
    "\"chair (2).rwx\": rescaled into \"scaled-chair (2).rwx\"\n",
    "\"FORK.RWX\": rescaled into \"scaled-FORK.RWX\"\n",
    "\"chair.zip\": rescaled into \"scaled-chair.zip\"\n",
    "\"c.rwx\": not rescaled, exit status 1\n"
    "  Unable to open scaled-c.rwx\n"
    "  Check the file name, it's extension, spelling and case and retry\n"};

#ifdef _WIN32
const std::string BATCH_USAGE = "usage: rescale-all X Y Z, three factors separated by spaces, "
                                "such as 2 2 2 or 1,5 1,5 1,5\n";
#else
const std::string BATCH_USAGE = "usage: sh rescale-all.sh X Y Z, three factors separated by "
                                "spaces, such as 2 2 2 or 1.5 1.5 1.5\n";
#endif

const BatchCase BATCH_CASES[] = {
    {"three factors", "2 1 -3", 1, EVERY_MODEL_SAID, SCALED},
    // cmd splits its arguments at commas; the factors are split at spaces only.
    {"decimal commas", "1,5 1,5 1,5", 1, EVERY_MODEL_SAID, AT_ONE_AND_A_HALF},
    {"quoted factors", "\"1,5\" \"1,5\" \"1,5\"", 1, EVERY_MODEL_SAID, AT_ONE_AND_A_HALF},
    {"two factors", "1,5 1,5", 2, {BATCH_USAGE}, ""},
    {"four factors", "2 2 2 2", 2, {BATCH_USAGE}, ""},
    {"no factors", "", 2, {BATCH_USAGE}, ""},
    {"a factor the program replaces by 1, its note shown",
     "1,5 0 1,5",
     1,
     {"\"table.rwx\": rescaled into \"scaled-table.rwx\"\n"
      "  Uh....sorry, no zero, change has been set to 1, or no change. :-P\n"},
     ""},
    {"a size the program cannot use, its note and reason shown",
     "1 =1 1",
     1,
     {"\"table.rwx\": rescaled into \"scaled-table.rwx\"\n"
      "  Uh....sorry, that number can't be used, change has been set to 1, or no change. :-P\n"
      "  That size needs the model's height, and it has none: the model is flat that way, or "
      "has no faces or primitives.\n"},
     ""},
#ifndef _WIN32
    // Wine's cmd expands the % of a value it has put in a line once more, which Windows' cmd
    // does not, so under Wine a percentage never reaches the batch file's factors as typed.
    {"a percentage", "150% 150% 150%", 1, EVERY_MODEL_SAID, AT_ONE_AND_A_HALF},
#endif
};

class Batch : public Run, public testing::WithParamInterface<BatchCase> {};

// A zipped model as world object paths serve it: one stored member named after the archive.
std::string zipped(const std::string &name, const std::string &model) {
    auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(model.data()), static_cast<uInt>(model.size())));
    OneMemberArchive records = one_member_archive(name, crc, model.size());
    return records.local_header + model + records.directory;
}

TEST_P(Batch, RescalesEveryModelAndShowsEachFailuresReport) {
    const BatchCase &batch = GetParam();
    folder.write("chair (2).rwx", MODEL);
    folder.write("FORK.RWX", MODEL);
    folder.write("c.rwx", MODEL);
    folder.write("scaled-old.rwx", MODEL);
    folder.write("chair.zip", zipped("chair.rwx", MODEL));
    fs::create_directory(folder.work / "scaled-c.rwx");
    fs::path said = folder.root / "said";
#ifdef _WIN32
    _putenv_s("QUENDIVAR", QUENDIVAR_PATH);
    std::string command = "\"cd /d \"" + folder.work.string() +
                          "\" && \"" QUENDIVAR_EXAMPLES "/rescale-all.cmd\" " + batch.factors +
                          " > \"" + said.string() + "\" 2>&1\"";
    int status = std::system(command.c_str());
    // cmd's echo ends its lines with CR LF.
    std::string printed;
    for (char c : read_file(said)) {
        if (c != '\r') {
            printed += c;
        }
    }
#else
    std::string command = "cd '" + folder.work.string() +
                          "' && QUENDIVAR='" QUENDIVAR_PATH "' sh '" QUENDIVAR_EXAMPLES
                          "/rescale-all.sh' " +
                          batch.factors + " > '" + said.string() + "' 2>&1";
    int wait_status = std::system(command.c_str());
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    std::string printed = read_file(said);
#endif
    EXPECT_EQ(status, batch.status) << printed;
    for (const std::string &lines : batch.said) {
        EXPECT_NE(("\n" + printed).find("\n" + lines), std::string::npos) << lines << "not in\n"
                                                                          << printed;
    }
    if (batch.status == 2) {
        EXPECT_FALSE(folder.exists("scaled-table.rwx"));
        EXPECT_FALSE(folder.exists("QuendivarLog.txt"));
    } else {
        EXPECT_TRUE(printed.ends_with("\n4 rescaled, 1 failed\n")) << "no summary last in\n"
                                                                   << printed;
    }
    if (!batch.scaled.empty()) {
        for (const char *model : {"scaled-table.rwx", "scaled-chair (2).rwx", "scaled-FORK.RWX"}) {
            EXPECT_EQ(folder.read(model), batch.scaled) << model;
        }
        // A stored member stays stored, and is named after the new archive.
        std::string archive = folder.read("scaled-chair.zip");
        EXPECT_NE(archive.find("scaled-chair.rwx"), std::string::npos);
        EXPECT_NE(archive.find(batch.scaled), std::string::npos);
    }
    EXPECT_FALSE(folder.exists("scaled-scaled-old.rwx"));
    EXPECT_TRUE(fs::is_directory(folder.work / "scaled-c.rwx"));
    EXPECT_EQ(folder.read("FORK.RWX"), MODEL);
}

INSTANTIATE_TEST_SUITE_P(Run, Batch, testing::ValuesIn(BATCH_CASES));

// Any name the dialog takes can be written, the longest too: 4,095 characters, made long by
// folders of its own ("./"), replacing a file there.
TEST_F(Run, ANameAsLongAsTheDialogTakesIsWritten) {
    std::string name;
    while (name.size() < 4095 - 7) {
        name += "./";
    }
    name += "new.rwx";
    folder.write("new.rwx", EARLIER_MODEL);
    Transcript run = run_quendivar(folder, "table.rwx\ny\n" + name + "\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.status, 0) << run.printed.substr(run.printed.size() - 200);
    EXPECT_EQ(folder.read("new.rwx"), SCALED);
}

void run_a_missing_program() {
    TestFolder folder;
    run_program((folder.root / "no-such-program").string(), folder, "");
}

// A program the tests cannot start fails the test saying so, not as a transcript that
// differs.
TEST(Launch, AProgramThatCannotBeStartedIsSaidSo) {
    EXPECT_NONFATAL_FAILURE(run_a_missing_program(), "could not be started");
}

// A full disk (/dev/full) and a program answered prompt by prompt through pipes (fork) are
// to be had on Linux only; the Windows suite goes without these.
#ifndef _WIN32
TEST_F(Run, FullDiskForTheNewModel) {
    Transcript run = run_quendivar(folder, "table.rwx\ny\n/dev/full\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("table.rwx", "/dev/full") + factors() +
                                   failure("Unable to write ", "/dev/full", WRITE_HINT)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder.read("table.rwx"), MODEL);
    EXPECT_EQ(folder.read("QuendivarLog.txt"), as_text(""))
        << "opened before the factors, but no record";
}

// A link to /dev/null is how a user keeps no run log: the run writes its record there.
TEST_F(Run, ARunLogLinkedToADeviceIsWritten) {
    fs::create_symlink("/dev/null", folder.work / "QuendivarLog.txt");
    Transcript run = run_quendivar(folder, "table.rwx\ny\nnew.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("table.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("new.rwx"), SCALED);
}

TEST_F(Run, FullDiskForTheRunLog) {
    fs::create_symlink("/dev/full", folder.work / "QuendivarLog.txt");
    Transcript run = run_quendivar(folder, "table.rwx\ny\nnew.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("table.rwx", "new.rwx") + factors() +
                                   failure("Unable to write ", "QuendivarLog.txt", RECORD_HINT)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder.read("new.rwx"), SCALED);
}

// Who a Session runs the program as: this test's user, or another one.
struct User {
    uid_t uid;
    gid_t gid;
};

// The program started with pipes for its standard input and output, so a test can wait for
// each prompt before it answers, as a person at the console would. A limit on the size of the
// files it writes makes a disk that is full past that size. Every signal is at its default, as
// from a terminal, whatever the test itself was started with, but for one ignored when asked.
struct Session {
    pid_t child = -1;
    int answers = -1;
    int printed = -1;
    int ended_by = 0; // the signal that ended the program, once finished
    std::string seen;

    explicit Session(const fs::path &folder, rlim_t file_size_limit = RLIM_INFINITY,
                     User user = {getuid(), getgid()}, int ignored = 0) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            return;
        }
        child = fork();
        if (child == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            rlimit limit = {file_size_limit, file_size_limit};
            rlimit no_core = {0, 0};
            for (int signal = 1; signal < NSIG; signal++) {
                std::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
            }
            bool as_user = user.uid == getuid() || (setgroups(0, nullptr) == 0 &&
                                                    setgid(user.gid) == 0 && setuid(user.uid) == 0);
            if (as_user && chdir(folder.c_str()) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                setrlimit(RLIMIT_CORE, &no_core) == 0) {
                execl(QUENDIVAR_PATH, QUENDIVAR_PATH, static_cast<char *>(nullptr));
            }
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        answers = to_child[1];
        printed = from_child[0];
    }

    // Reads what the program prints until it ends with the prompt; false after 10 s without it.
    bool wait_for(const std::string &prompt) {
        char block[4096];
        while (seen.size() < prompt.size() ||
               seen.compare(seen.size() - prompt.size(), prompt.size(), prompt) != 0) {
            pollfd ready = {printed, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0) {
                return false;
            }
            ssize_t got = read(printed, block, sizeof block);
            if (got <= 0) {
                return false;
            }
            seen.append(block, static_cast<std::size_t>(got));
        }
        return true;
    }

    bool answer(const std::string &prompt, const std::string &text) {
        return wait_for(prompt) &&
               write(answers, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Ends the input and returns the exit status, or -1 when a signal ended the program; what
    // it printed last is in seen.
    int finish() {
        close(answers);
        char block[4096];
        ssize_t got;
        while ((got = read(printed, block, sizeof block)) > 0) {
            seen.append(block, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(printed);
        ended_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The hidden files in folder: what a run would leave of a temporary new model.
std::vector<std::string> hidden_files(const fs::path &folder) {
    std::vector<std::string> hidden;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

const std::vector<std::string> NONE;

// Ctrl-C, a closed terminal or a request to end, at the factor prompt or while a big model is
// written: the file the new model would replace is as it was, and nothing else is left. A
// SIGKILL cannot be caught: it may leave the hidden temporary file, and only that.
TEST_F(Run, AnInterruptedRunLeavesTheFileItWouldReplaceAsItWas) {
    std::string big;
    while (big.size() < 64 * 1024 * 1024) {
        big += MODEL + "\n";
    }
    folder.write("big.rwx", big);
    for (const char *original : {"table.rwx", "big.rwx"}) {
        for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGKILL}) {
            folder.write("new.rwx", EARLIER_MODEL);
            Session session(folder.work);
            ASSERT_GT(session.child, 0);
            EXPECT_TRUE(session.answer(INPUT_PROMPT, std::string(original) + "\ny\nnew.rwx\ny\n"));
            ASSERT_TRUE(session.wait_for(X_PROMPT));
            if (original == std::string("big.rwx")) {
                EXPECT_TRUE(session.answer("", "2\n1\n-3\n"));
                // Wait until the writing has begun.
                for (int i = 0; i < 1000 && hidden_files(folder.work).empty(); i++) {
                    usleep(1000);
                }
            }
            kill(session.child, signal);
            EXPECT_EQ(session.finish(), -1) << strsignal(signal);
            EXPECT_EQ(folder.read("new.rwx"), EARLIER_MODEL) << strsignal(signal);
            EXPECT_EQ(folder.read("QuendivarLog.txt"), "") << strsignal(signal);
            std::vector<std::string> hidden = hidden_files(folder.work);
            if (signal == SIGKILL) {
                EXPECT_LE(hidden.size(), 1U);
                for (const std::string &name : hidden) {
                    EXPECT_EQ(name.rfind(".new.rwx.", 0), 0U) << name;
                    fs::remove(folder.work / name);
                }
            } else {
                EXPECT_EQ(hidden, NONE) << strsignal(signal);
            }
        }
    }
}

// The same signal twice at once, as timeout sends it (to the program, then to its process
// group) or Ctrl-C pressed twice, while threads rewrite a big model: whichever threads the two
// reach, the temporary file is gone before the program ends. Tried many times, as the second
// signal reaches another thread while the first is being handled only now and then.
TEST_F(Run, TheSameSignalTwiceAtOnceStillRemovesTheTemporaryFile) {
    std::string big;
    while (big.size() < 64 * 1024 * 1024) {
        big += MODEL + "\n";
    }
    folder.write("big.rwx", big);
    for (int attempt = 0; attempt < 40; attempt++) {
        Session session(folder.work);
        ASSERT_GT(session.child, 0);
        EXPECT_TRUE(session.answer(INPUT_PROMPT, "big.rwx\ny\nnew.rwx\ny\n"));
        ASSERT_TRUE(session.wait_for(X_PROMPT));
        std::vector<std::string> hidden = hidden_files(folder.work);
        ASSERT_EQ(hidden.size(), 1U);
        EXPECT_TRUE(session.answer("", "2\n1\n-3\n"));
        // Until the new model grows, the threads at work.
        std::error_code gone;
        for (int i = 0; i < 10000 && fs::file_size(folder.work / hidden[0], gone) == 0; i++) {
            usleep(100);
        }
        kill(session.child, SIGINT);
        kill(session.child, SIGINT);
        EXPECT_EQ(session.finish(), -1);
        EXPECT_EQ(hidden_files(folder.work), NONE) << "attempt " << attempt;
        EXPECT_FALSE(fs::exists(folder.work / "new.rwx"));
        for (const std::string &name : hidden_files(folder.work)) {
            fs::remove(folder.work / name);
        }
    }
}

// A disk that fills while the new model is written (a limit on file sizes, which the program
// takes for a failed write), the original unreadable mid-run, and a number no model can hold:
// the run fails, the earlier new model is kept as it was, no record. A file replaced has the
// new model beside it until then, and the report says that both must fit.
TEST_F(Run, AFailedRunLeavesTheFileItWouldReplaceAsItWas) {
    std::string big;
    while (big.size() < 2 * 1024 * 1024) {
        big += MODEL + "\n";
    }
    folder.write("big.rwx", big);
    folder.write("far.rwx", "ModelBegin\nVertex 1 2 3\r\n# far\nVertex 1 2e38 1\nModelEnd\n");
    folder.write("held.rwx", "ModelBegin\n# held\nVertex nan 1 2\nModelEnd\n");
    struct Failed {
        std::string original;
        std::string output;
        rlim_t limit;
        std::string report;
    };
    const Failed failures[] = {
        {"big.rwx", "new.rwx", 1024 * 1024,
         failure("Unable to write ", "new.rwx", WRITE_BESIDE_HINT)},
        {"big.rwx", "fresh.rwx", 1024 * 1024, failure("Unable to write ", "fresh.rwx", WRITE_HINT)},
        // Reading the program's own memory at its start fails.
        {"/proc/self/mem", "new.rwx", RLIM_INFINITY,
         failure("Unable to read ", "/proc/self/mem",
                 "Check that it is a model file that can be read and retry\n")},
        {"far.rwx", "new.rwx", RLIM_INFINITY,
         failure("Unable to write ", "new.rwx",
                 "Line 4 of the original comes out as a number too large for a model; use "
                 "smaller factors and retry\n")},
        {"held.rwx", "new.rwx", RLIM_INFINITY,
         failure("Unable to write ", "new.rwx",
                 "Line 3 of the original holds a number no model can hold; mend that line and "
                 "retry\n")},
    };
    for (const Failed &failed : failures) {
        folder.write("new.rwx", EARLIER_MODEL);
        Session session(folder.work, failed.limit);
        ASSERT_GT(session.child, 0);
        EXPECT_TRUE(session.answer(INPUT_PROMPT,
                                   failed.original + "\ny\n" + failed.output + "\ny\n2\n-3\n1\n"));
        EXPECT_EQ(session.finish(), 1) << failed.original;
        EXPECT_EQ(session.seen,
                  names_accepted(failed.original, failed.output) + factors() + failed.report);
        EXPECT_EQ(folder.read("new.rwx"), EARLIER_MODEL) << failed.original;
        EXPECT_FALSE(folder.exists("fresh.rwx")) << failed.original;
        EXPECT_EQ(hidden_files(folder.work), NONE) << failed.original;
        EXPECT_EQ(folder.read("QuendivarLog.txt"), "") << failed.original;
    }
}

// Every request to end that the program can catch, sent at the factor prompt while the
// temporary file is there: the file is removed and the program ends by that very signal. The
// reader of what it prints going away (quendivar | head) is SIGPIPE at the next prompt, or,
// gone at the last prompt, at the end of the dialog, before anything is replaced. A signal
// the program was started deaf to (nohup) stays so, and the run goes on.
TEST_F(Run, EveryRequestToEndRemovesTheTemporaryFile) {
    enum How { SENT, READER_GONE, READER_GONE_AT_LAST_PROMPT, IGNORED };
    struct Ending {
        int signal;
        How how;
    };
    const Ending endings[] = {
        {SIGINT, SENT},    {SIGTERM, SENT},        {SIGHUP, SENT},
        {SIGQUIT, SENT},   {SIGPIPE, SENT},        {SIGALRM, SENT},
        {SIGUSR1, SENT},   {SIGUSR2, SENT},        {SIGVTALRM, SENT},
        {SIGPROF, SENT},   {SIGXCPU, SENT},        {SIGPOLL, SENT},
        {SIGPWR, SENT},    {SIGPIPE, READER_GONE}, {SIGPIPE, READER_GONE_AT_LAST_PROMPT},
        {SIGHUP, IGNORED},
    };
    for (const Ending &ending : endings) {
        const char *what = strsignal(ending.signal);
        folder.write("new.rwx", EARLIER_MODEL);
        Session session(folder.work, RLIM_INFINITY, {getuid(), getgid()},
                        ending.how == IGNORED ? ending.signal : 0);
        ASSERT_GT(session.child, 0);
        EXPECT_TRUE(session.answer(INPUT_PROMPT, "table.rwx\ny\nnew.rwx\ny\n"));
        ASSERT_TRUE(session.wait_for(X_PROMPT)) << what;
        EXPECT_EQ(hidden_files(folder.work).size(), 1U) << "no temporary file yet: " << what;
        if (ending.how == READER_GONE_AT_LAST_PROMPT) {
            EXPECT_TRUE(session.answer("", "2\n1\n"));
            EXPECT_TRUE(session.wait_for(Z_PROMPT)) << what;
        }
        if (ending.how == READER_GONE || ending.how == READER_GONE_AT_LAST_PROMPT) {
            close(session.printed);
            session.printed = -1;
        } else {
            kill(session.child, ending.signal);
        }
        if (ending.how == READER_GONE || ending.how == IGNORED) {
            EXPECT_TRUE(session.answer("", "2\n1\n-3\n"));
        }
        if (ending.how == READER_GONE_AT_LAST_PROMPT) {
            EXPECT_TRUE(session.answer("", "-3\n"));
        }
        int status = session.finish();
        if (ending.how == IGNORED) {
            EXPECT_EQ(status, 0) << what;
            EXPECT_EQ(folder.read("new.rwx"), SCALED) << what;
        } else {
            EXPECT_EQ(session.ended_by, ending.signal) << what;
            EXPECT_EQ(folder.read("new.rwx"), EARLIER_MODEL) << what;
            EXPECT_EQ(folder.read("QuendivarLog.txt"), "") << what;
        }
        EXPECT_EQ(hidden_files(folder.work), NONE) << what;
        fs::remove(folder.work / "QuendivarLog.txt");
    }
}

// A link whose target is missing is written as a new file at that target, through a temporary
// file beside it, so the link stays: interrupted mid-model, the run leaves neither the target
// nor a temporary file; completed, the link leads to the new model.
TEST_F(Run, ALinkToAMissingFileIsWrittenAtItsTarget) {
    std::string big;
    while (big.size() < 64 * 1024 * 1024) {
        big += MODEL + "\n";
    }
    folder.write("big.rwx", big);
    fs::create_directory(folder.work / "models");
    fs::create_symlink("models/target.rwx", folder.work / "link.rwx");
    fs::path models = folder.work / "models";
    Session session(folder.work);
    ASSERT_GT(session.child, 0);
    EXPECT_TRUE(session.answer(INPUT_PROMPT, "big.rwx\ny\nlink.rwx\ny\n2\n1\n-3\n"));
    for (int i = 0; i < 1000 && hidden_files(models).empty(); i++) {
        usleep(1000);
    }
    EXPECT_EQ(hidden_files(models).size(), 1U) << "no temporary file beside the target";
    kill(session.child, SIGINT);
    session.finish();
    EXPECT_EQ(session.ended_by, SIGINT);
    EXPECT_FALSE(fs::exists(models / "target.rwx"));
    EXPECT_EQ(hidden_files(models), NONE);

    Transcript run = run_quendivar(folder, "table.rwx\ny\nlink.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_TRUE(fs::is_symlink(folder.work / "link.rwx"));
    EXPECT_EQ(folder.read("models/target.rwx"), SCALED);
    EXPECT_EQ(hidden_files(models), NONE);
    EXPECT_EQ(hidden_files(folder.work), NONE);
}

// A replaced file keeps its owner and group, and so a set-group-ID bit, where the system lets
// them be set (root), and its extended attributes where the file system has them. Another
// hard link to it is another name of the old file, and keeps the old model.
TEST_F(Run, AReplacedFileKeepsItsOwnerGroupAndAttributes) {
    fs::path kept = folder.work / "kept.rwx";
    folder.write("kept.rwx", EARLIER_MODEL);
    fs::create_hard_link(kept, folder.work / "other.rwx");
    const passwd *nobody = getpwnam("nobody");
    bool owners = geteuid() == 0 && nobody != nullptr &&
                  chown(kept.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    ASSERT_EQ(chmod(kept.c_str(), 02664), 0);
    bool attributes = setxattr(kept.c_str(), "user.note", "mine", 4, 0) == 0;
    Transcript run = run_quendivar(folder, "table.rwx\ny\nkept.rwx\ny\n2\n1\n-3\n");
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(folder.read("kept.rwx"), SCALED);
    EXPECT_EQ(folder.read("other.rwx"), EARLIER_MODEL);
    struct stat status;
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02664U);
    if (owners) {
        EXPECT_EQ(status.st_uid, nobody->pw_uid);
        EXPECT_EQ(status.st_gid, nobody->pw_gid);
    }
    if (attributes) {
        char note[16] = {};
        EXPECT_EQ(getxattr(kept.c_str(), "user.note", note, sizeof note), 4);
        EXPECT_STREQ(note, "mine");
    }
    if (!owners || !attributes) {
        GTEST_SKIP() << (owners ? "" : "owner and group not checked: not run as root; ")
                     << (attributes ? "" : "extended attributes not checked: none here");
    }
}

// As a user who may not make files in a folder: a file there that the user may write is
// written over in place, the only way left to write it, and a new name there
// is refused, naming the folder. Run as nobody when the tests run as root; and then a file of
// another owner replaced loses its set-user-ID and set-group-ID bits, as its owner cannot be
// kept.
TEST_F(Run, AFolderThatTakesNoNewFile) {
    User user = {getuid(), getgid()};
    const passwd *nobody = getpwnam("nobody");
    if (user.uid == 0 && nobody == nullptr) {
        GTEST_SKIP() << "no user nobody to run as";
    }
    if (user.uid == 0) {
        user = {nobody->pw_uid, nobody->pw_gid};
    }
    fs::path locked = folder.work / "locked";
    fs::create_directory(locked);
    folder.write("locked/new.rwx", EARLIER_MODEL);
    folder.write("owned.rwx", EARLIER_MODEL);
    ASSERT_EQ(chmod((locked / "new.rwx").c_str(), 0666), 0);
    ASSERT_EQ(chmod((folder.work / "owned.rwx").c_str(), 06666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(folder.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.work.c_str(), 0777), 0);
    ASSERT_EQ(chmod((folder.work / "table.rwx").c_str(), 0644), 0);
    struct stat before;
    ASSERT_EQ(stat((locked / "new.rwx").c_str(), &before), 0);
    struct Answered {
        std::string output;
        int status;
        std::string report;
    };
    const Answered runs[] = {
        {"locked/new.rwx", 0, ""},
        {"locked/fresh.rwx", 1,
         failure("Unable to open ", "locked/fresh.rwx",
                 "No new file can be made in the folder locked; choose a folder you may write "
                 "in and retry\n")},
        {"owned.rwx", 0, ""},
    };
    for (const Answered &answered : runs) {
        Session session(folder.work, RLIM_INFINITY, user);
        ASSERT_GT(session.child, 0);
        if (user.uid != getuid() && !session.wait_for(INPUT_PROMPT)) {
            chmod(locked.c_str(), 0755);
            GTEST_SKIP() << "nobody cannot run the program in the test folder here: "
                         << session.finish();
        }
        EXPECT_TRUE(
            session.answer(INPUT_PROMPT, "table.rwx\ny\n" + answered.output + "\ny\n2\n1\n-3\n"));
        EXPECT_EQ(session.finish(), answered.status) << answered.output;
        if (answered.status != 0) {
            EXPECT_EQ(session.seen, names_accepted("table.rwx", answered.output) + answered.report);
        }
    }
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(folder.read("locked/new.rwx"), SCALED);
    struct stat after;
    ASSERT_EQ(stat((locked / "new.rwx").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
    EXPECT_FALSE(fs::exists(locked / "fresh.rwx"));
    EXPECT_EQ(hidden_files(locked), NONE);
    EXPECT_EQ(folder.read("owned.rwx"), SCALED);
    struct stat owned;
    ASSERT_EQ(stat((folder.work / "owned.rwx").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, user.uid);
    EXPECT_EQ(owned.st_mode & 07777, getuid() == 0 ? 0666U : 06666U);
}

// What a report's hint says when the system names the cause. Each case prepares the folder
// (a tiny disk mounted in a mount namespace of this test's own, a shared folder), starts the
// program through a launcher (a limit of open files, another user, calls made to fail as no
// test can make them fail for real), and checks the report, the exit status, that the file it
// guards is as it was and that no temporary file is left.
struct HintCase {
    const char *what;
    bool (*prepare)(const TestFolder &folder); // false: not to be had here (root, mounts)
    std::string launcher;                      // the command that starts the program
    std::string input;
    std::string output;
    std::string report;  // the failure report: after the factors for "Unable to write"
    std::string guarded; // a file the run must leave as it was, or missing
};

void PrintTo(const HintCase &hint, std::ostream *out) {
    *out << hint.what;
}

const std::string OWN_FILES_HINT = "This program has as many files open as it may; raise the "
                                   "limit of open files and retry\n";
const std::string SYSTEM_FILES_HINT =
    "The system has as many files open as it can; close other programs and retry\n";
const std::string QUOTA_HINT =
    "The disk quota of this user is used up; free some room in it and retry\n";
const std::string OWNER_ONLY_HINT = "It belongs to another user, and its folder lets only a "
                                    "file's owner replace it; choose another name and retry\n";
const std::string SHARED_LINK_HINT = "It is a link another user made in a folder open to "
                                     "everyone, which is not followed; choose another name and "
                                     "retry\n";

// Lines no command names, so that the new model is as long as the original, at 33 bytes a line.
std::string comment_lines(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; i++) {
        char line[40];
        std::snprintf(line, sizeof line, "# comment %06zu xxxxxxxxxxxxxxxx\n", i);
        lines += line;
    }
    return lines;
}

// Mounts a tmpfs with options at path, once this test has a mount namespace of its own.
bool mount_tmpfs(const fs::path &path, const char *options) {
    static bool own_mounts = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                             mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    fs::create_directories(path);
    return own_mounts && mount("none", path.c_str(), "tmpfs", 0, options) == 0;
}

bool no_preparing(const TestFolder &) {
    return true;
}

bool disk_without_files(const TestFolder &folder) {
    return mount_tmpfs(folder.work / "disk", "nr_inodes=1");
}

// The working folder a disk that holds the original and no file more.
bool work_disk_without_files(const TestFolder &folder) {
    if (!mount_tmpfs(folder.work, "nr_inodes=2")) {
        return false;
    }
    folder.write("table.rwx", MODEL);
    return true;
}

// A disk of 1 MiB with 600 000 bytes of an earlier model on it, to be replaced by the new
// model of an original of 693 000 bytes, which fits there alone but not beside it.
bool disk_with_room_for_one(const TestFolder &folder) {
    if (!mount_tmpfs(folder.work / "disk", "size=1m")) {
        return false;
    }
    folder.write("lines.rwx", comment_lines(21000));
    folder.write("disk/new.rwx", comment_lines(600000 / 33));
    return true;
}

// The same disk with a file of 4 bytes to replace by a new model of 3.3 MB, which needs more
// than the whole disk.
bool disk_too_small(const TestFolder &folder) {
    if (!mount_tmpfs(folder.work / "disk", "size=1m")) {
        return false;
    }
    folder.write("lines.rwx", comment_lines(100000));
    folder.write("disk/new.rwx", "old\n");
    return true;
}

// A sticky folder open to everyone, as /tmp is, owned by root, and a folder nobody may use.
void make_shared_folder(const TestFolder &folder) {
    fs::create_directory(folder.work / "shared");
    chmod((folder.work / "shared").c_str(), 01777);
    chmod(folder.root.c_str(), 0755);
    chmod(folder.work.c_str(), 0777);
    chmod((folder.work / "table.rwx").c_str(), 0644);
}

// A file of root's there that anyone may write, for nobody to name.
bool others_file_in_shared_folder(const TestFolder &folder) {
    make_shared_folder(folder);
    folder.write("shared/new.rwx", EARLIER_MODEL);
    chmod((folder.work / "shared/new.rwx").c_str(), 0666);
    return geteuid() == 0 && getpwnam("nobody") != nullptr;
}

// A link of nobody's there, to the victim's file, existing or missing, for root to name.
bool others_link_in_shared_folder(const TestFolder &folder, bool existing) {
    make_shared_folder(folder);
    fs::create_symlink(folder.work / "victim.rwx", folder.work / "shared/out.rwx");
    if (existing) {
        folder.write("victim.rwx", EARLIER_MODEL);
    }
    const passwd *nobody = getpwnam("nobody");
    return geteuid() == 0 && nobody != nullptr &&
           lchown((folder.work / "shared/out.rwx").c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
}

bool others_link_to_a_file(const TestFolder &folder) {
    return others_link_in_shared_folder(folder, true);
}

bool others_link_to_nothing(const TestFolder &folder) {
    return others_link_in_shared_folder(folder, false);
}

// LeakSanitizer needs files of its own as the program ends, past such a limit.
const std::string FEW_FILES = "env \"ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0\" prlimit --nofile=";
const std::string AS_NOBODY = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
const std::string FAILING = "'" QUENDIVAR_FAILING_CALLS "' ";

// Three descriptors are the console's; with four the original is opened, and with five the
// run log as well.
const HintCase HINT_CASES[] = {
    {"too many files open for the run log", no_preparing, FEW_FILES + "4", "table.rwx", "new.rwx",
     failure("Unable to open ", "QuendivarLog.txt", OWN_FILES_HINT), "new.rwx"},
    {"too many files open for the new model", no_preparing, FEW_FILES + "5", "table.rwx", "new.rwx",
     failure("Unable to open ", "new.rwx", OWN_FILES_HINT), "new.rwx"},
    {"the system's table of open files full", no_preparing, FAILING + "ENFILE create", "table.rwx",
     "new.rwx", failure("Unable to open ", "QuendivarLog.txt", SYSTEM_FILES_HINT), "new.rwx"},
    {"the disk quota used up for the run log", no_preparing, FAILING + "EDQUOT create", "table.rwx",
     "new.rwx", failure("Unable to open ", "QuendivarLog.txt", QUOTA_HINT), "new.rwx"},
    {"the disk quota used up by the new model", no_preparing, FAILING + "EDQUOT write", "table.rwx",
     "new.rwx", failure("Unable to write ", "new.rwx", QUOTA_HINT), "new.rwx"},
    {"no file left for the new model", disk_without_files, "", "table.rwx", "disk/new.rwx",
     failure("Unable to open ", "disk/new.rwx", WRITE_HINT), "disk/new.rwx"},
    {"no file left for the run log", work_disk_without_files, "", "table.rwx", "new.rwx",
     failure("Unable to open ", "QuendivarLog.txt", WRITE_HINT), "new.rwx"},
    {"room for the new model alone", disk_with_room_for_one, "", "lines.rwx", "disk/new.rwx",
     failure("Unable to write ", "disk/new.rwx", WRITE_BESIDE_HINT), "disk/new.rwx"},
    {"no room for the new model alone", disk_too_small, "", "lines.rwx", "disk/new.rwx",
     failure("Unable to write ", "disk/new.rwx", WRITE_HINT), "disk/new.rwx"},
    {"another user's file in a sticky folder", others_file_in_shared_folder, AS_NOBODY, "table.rwx",
     "shared/new.rwx", failure("Unable to open ", "shared/new.rwx", OWNER_ONLY_HINT),
     "shared/new.rwx"},
    {"another user's link to a file in a shared folder", others_link_to_a_file, "", "table.rwx",
     "shared/out.rwx", failure("Unable to open ", "shared/out.rwx", SHARED_LINK_HINT),
     "victim.rwx"},
    {"another user's link to no file in a shared folder", others_link_to_nothing, "", "table.rwx",
     "shared/out.rwx", failure("Unable to open ", "shared/out.rwx", SHARED_LINK_HINT),
     "victim.rwx"},
};

class Hint : public Run, public testing::WithParamInterface<HintCase> {};

TEST_P(Hint, NamesTheCauseTheSystemGives) {
    const HintCase &hint = GetParam();
    if (!hint.prepare(folder)) {
        GTEST_SKIP() << "needs root, the user nobody and mounts of its own";
    }
    fs::path guarded = folder.work / hint.guarded;
    bool existed = fs::exists(guarded);
    std::string before = existed ? read_file(guarded) : "";
    fs::file_type output_type = fs::symlink_status(folder.work / hint.output).type();
    fs::path launcher = folder.root / "launch";
    // Descriptors this test holds open are not the program's to count.
    write_file(launcher,
               "#!/bin/sh\nexec 3>&- 4>&- 5>&- " + hint.launcher + " '" QUENDIVAR_PATH "'\n");
    chmod(launcher.c_str(), 0755);
    Transcript run = run_program(launcher.string(), folder,
                                 hint.input + "\ny\n" + hint.output + "\ny\n1\n1\n1\n");
    bool written = hint.report.find("Unable to write") != std::string::npos;
    EXPECT_EQ(run.printed,
              names_accepted(hint.input, hint.output) + (written ? factors() : "") + hint.report);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(fs::exists(guarded), existed);
    EXPECT_EQ(existed ? read_file(guarded) : "", before);
    EXPECT_EQ(fs::symlink_status(folder.work / hint.output).type(), output_type);
    EXPECT_EQ(hidden_files((folder.work / hint.output).parent_path()), NONE);
    for (const char *mounted : {"disk", ""}) {
        umount2((folder.work / mounted).c_str(), MNT_DETACH);
    }
}

INSTANTIATE_TEST_SUITE_P(Run, Hint, testing::ValuesIn(HINT_CASES));

// The new model's name taken while the factors are asked, by a folder or by a file mounted
// over it (root, in a mount namespace of this test's own): the run says the name stopped being
// a file it can replace, not that the disk is full, and leaves what took the name as it is.
TEST_F(Run, ANameTakenDuringTheRunIsSaidSo) {
    const std::string taken_hint = "It stopped being a file that can be replaced while the run "
                                   "went on; check what has taken its name and retry\n";
    bool mounts =
        unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    fs::path named = folder.work / "new.rwx";
    for (bool mounted : {false, true}) {
        if (mounted && !mounts) {
            continue;
        }
        folder.write("new.rwx", EARLIER_MODEL);
        folder.write("other.rwx", EARLIER_RECORD);
        Session session(folder.work);
        ASSERT_GT(session.child, 0);
        EXPECT_TRUE(session.answer(INPUT_PROMPT, "table.rwx\ny\nnew.rwx\ny\n"));
        ASSERT_TRUE(session.wait_for(X_PROMPT));
        if (mounted) {
            ASSERT_EQ(mount((folder.work / "other.rwx").c_str(), named.c_str(), nullptr, MS_BIND,
                            nullptr),
                      0);
        } else {
            fs::remove(named);
            fs::create_directory(named);
        }
        EXPECT_TRUE(session.answer("", "2\n1\n-3\n"));
        EXPECT_EQ(session.finish(), 1);
        EXPECT_EQ(session.seen, names_accepted("table.rwx", "new.rwx") + factors() +
                                    failure("Unable to write ", "new.rwx", taken_hint));
        EXPECT_EQ(hidden_files(folder.work), NONE);
        if (mounted) {
            EXPECT_EQ(folder.read("new.rwx"), EARLIER_RECORD);
            umount2(named.c_str(), MNT_DETACH);
        } else {
            EXPECT_TRUE(fs::is_empty(named));
            fs::remove(named);
        }
    }
    if (!mounts) {
        GTEST_SKIP() << "a file mounted over the name not tried: no mounts here";
    }
}

// A record that does not fit on the disk is taken back whole; the new model, complete, stays.
TEST_F(Run, ARecordThatCannotBeWrittenWholeIsTakenBack) {
    std::string earlier;
    while (earlier.size() < 5000) {
        earlier += log_record("a.rwx", "b.rwx", "1", "1", "1");
    }
    folder.write("QuendivarLog.txt", earlier);
    Session session(folder.work, earlier.size() + 40);
    ASSERT_GT(session.child, 0);
    EXPECT_TRUE(session.answer(INPUT_PROMPT, "table.rwx\ny\nnew.rwx\ny\n2\n1\n-3\n"));
    EXPECT_EQ(session.finish(), 1);
    EXPECT_EQ(session.seen, names_accepted("table.rwx", "new.rwx") + factors() +
                                failure("Unable to write ", "QuendivarLog.txt", RECORD_HINT));
    EXPECT_EQ(folder.read("QuendivarLog.txt"), earlier);
    EXPECT_EQ(folder.read("new.rwx"), SCALED);
}

// The new model takes the name whole: a replaced file keeps its permission bits, a new one
// gets the user's usual ones, and a link stays a link to a replaced target.
TEST_F(Run, TheNewModelKeepsTheModeAndLinkOfWhatItReplaces) {
    fs::create_directory(folder.work / "models");
    folder.write("kept.rwx", EARLIER_MODEL);
    chmod((folder.work / "kept.rwx").c_str(), 0640);
    folder.write("models/target.rwx", EARLIER_MODEL);
    fs::create_symlink("models/target.rwx", folder.work / "link.rwx");
    for (const char *name : {"kept.rwx", "link.rwx", "fresh.rwx"}) {
        Transcript run =
            run_quendivar(folder, std::string("table.rwx\ny\n") + name + "\ny\n2\n1\n-3\n");
        EXPECT_EQ(run.status, 0) << run.printed;
        EXPECT_EQ(folder.read(name), SCALED) << name;
    }
    struct stat kept;
    struct stat fresh;
    ASSERT_EQ(stat((folder.work / "kept.rwx").c_str(), &kept), 0);
    ASSERT_EQ(stat((folder.work / "fresh.rwx").c_str(), &fresh), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640U);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666U & ~mask);
    EXPECT_TRUE(fs::is_symlink(folder.work / "link.rwx"));
    EXPECT_EQ(folder.read("models/target.rwx"), SCALED);
    EXPECT_EQ(hidden_files(folder.work), NONE);
    EXPECT_EQ(hidden_files(folder.work / "models"), NONE);
}

// A named pipe is written directly, as a device is: nothing is put beside it.
TEST_F(Run, ANamedPipeIsWrittenDirectly) {
    ASSERT_EQ(mkfifo((folder.work / "pipe.rwx").c_str(), 0600), 0);
    std::string through_pipe;
    std::thread reader([&] { through_pipe = read_file(folder.work / "pipe.rwx"); });
    Transcript run = run_quendivar(folder, "table.rwx\ny\npipe.rwx\ny\n2\n1\n-3\n");
    reader.join();
    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(through_pipe, SCALED);
    EXPECT_TRUE(fs::is_fifo(folder.work / "pipe.rwx"));
    EXPECT_EQ(hidden_files(folder.work), NONE);
}

// A model from a pipe cannot be read again once it is measured, so a size cannot be used for
// it; the run goes on with the factor 1.
TEST_F(Run, ASizeCannotBeUsedForAnOriginalFromAPipe) {
    ASSERT_EQ(mkfifo((folder.work / "pipe.rwx").c_str(), 0600), 0);
    std::thread writer([&] { write_file(folder.work / "pipe.rwx", MODEL); });
    Transcript run = run_quendivar(folder, "pipe.rwx\ny\nnew.rwx\ny\n=2\n1\n-3\n");
    writer.join();
    EXPECT_EQ(run.printed, names_accepted("pipe.rwx", "new.rwx") +
                               factors(unusable_size("That size needs the model measured before "
                                                     "it is rescaled, and a model from a pipe can "
                                                     "be read only once.")));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("new.rwx"), "# a small table\r\n"
                                      "ModelBegin\n"
                                      "ClumpBegin\n"
                                      "Color 0.5 0.3 0.1\n"
                                      "  Vertex -0.50000000 0.75000000 0.75000000 UV 0 0\n"
                                      "VertexExt 0.50000000 0.75000000 -0.75000000 UV 1 1\n"
                                      "Quad 1 4 3 2\n"
                                      "ClumpEnd\n"
                                      "ModelEnd");
    EXPECT_EQ(folder.read("QuendivarLog.txt"), log_record("pipe.rwx", "new.rwx", "=2", "1", "-3"));
}

// Runs side by side, with names long enough that a record is larger than a stdio buffer,
// each leave one whole record in the log.
TEST_F(Run, RunsSideBySideLeaveWholeRecords) {
    std::string path;
    for (int i = 0; i < 1900; i++) {
        path += "./";
    }
    constexpr int RUNS = 20;
    std::vector<pid_t> children;
    std::vector<std::string> records;
    for (int i = 0; i < RUNS; i++) {
        std::string output = path + "new-" + std::to_string(i) + ".rwx";
        records.push_back(log_record(path + "table.rwx", output, "2", "1", "-3"));
        fs::path answers = folder.root / ("answers-" + std::to_string(i));
        write_file(answers, path + "table.rwx\ny\n" + output + "\ny\n2\n1\n-3\n");
        pid_t child = fork();
        if (child == 0) {
            int in = open(answers.c_str(), O_RDONLY);
            int out = open("/dev/null", O_WRONLY);
            if (in >= 0 && out >= 0 && dup2(in, STDIN_FILENO) >= 0 &&
                dup2(out, STDOUT_FILENO) >= 0 && chdir(folder.work.c_str()) == 0) {
                execl(QUENDIVAR_PATH, QUENDIVAR_PATH, static_cast<char *>(nullptr));
            }
            _exit(127);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = folder.read("QuendivarLog.txt");
    std::size_t total = 0;
    for (const std::string &record : records) {
        EXPECT_NE(log.find(record), std::string::npos) << "a record is missing or mixed";
        total += record.size();
    }
    EXPECT_EQ(log.size(), total);
}

TEST_F(Run, EveryPromptIsShownBeforeTheProgramWaits) {
    Session session(folder.work);
    ASSERT_GT(session.child, 0);
    EXPECT_TRUE(session.answer(INPUT_PROMPT, "table.rwx\n"));
    EXPECT_TRUE(session.answer(echo("table.rwx"), "y\n"));
    EXPECT_TRUE(session.answer(OUTPUT_PROMPT, "new.rwx\n"));
    EXPECT_TRUE(session.answer(echo("new.rwx"), "y\n"));
    EXPECT_TRUE(session.answer(X_PROMPT, "2\n"));
    EXPECT_TRUE(session.answer(Y_PROMPT, "1\n"));
    EXPECT_TRUE(session.answer(Z_PROMPT, "-3\n"));
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(folder.read("new.rwx"), SCALED);
}

// The original is read through what the run opened, as it was then. Emptied or cut while the
// factors are asked, plain or zipped, to a model or an archive, it is not the model any longer:
// a failed read, the file of the new name as it was and no record. Removed, or with another
// file renamed over it, it is still read whole through what was opened. Cut before a size
// answer has it measured, it fails there.
TEST_F(Run, AnOriginalChangedWhileTheFactorsAreAskedIsNotTakenForTheModel) {
    const std::string changed_hint =
        "It changed while the run went on; wait until nothing writes to it and retry\n";
    enum Change { EMPTIED, CUT, CUT_THEN_MEASURED, REMOVED, RENAMED_OVER };
    for (const char *original : {"table.rwx", "table.zip"}) {
        for (const char *output : {"new.rwx", "new.zip"}) {
            for (Change change : {EMPTIED, CUT, CUT_THEN_MEASURED, REMOVED, RENAMED_OVER}) {
                SCOPED_TRACE(std::string(original) + " to " + output + ", change " +
                             std::to_string(change));
                folder.write(original, original == std::string("table.rwx")
                                           ? MODEL
                                           : zipped("table.rwx", MODEL));
                folder.write(output, EARLIER_MODEL);
                fs::remove(folder.work / "QuendivarLog.txt");
                fs::path named = folder.work / original;
                Session session(folder.work);
                ASSERT_GT(session.child, 0);
                EXPECT_TRUE(session.answer(INPUT_PROMPT,
                                           std::string(original) + "\ny\n" + output + "\ny\n"));
                ASSERT_TRUE(session.wait_for(X_PROMPT));
                if (change != REMOVED && change != RENAMED_OVER) {
                    fs::resize_file(named, change == EMPTIED ? 0 : fs::file_size(named) / 2);
                } else if (change == REMOVED) {
                    fs::remove(named);
                } else {
                    folder.write("other", EARLIER_MODEL);
                    fs::rename(folder.work / "other", named);
                }
                bool measured = change == CUT_THEN_MEASURED;
                EXPECT_TRUE(session.answer("", measured ? "=2\n1\n-3\n" : "2\n1\n-3\n"));
                bool read_whole = change == REMOVED || change == RENAMED_OVER;
                EXPECT_EQ(session.finish(), read_whole ? 0 : 1);
                std::string said =
                    names_accepted(original, output) + (measured ? X_PROMPT : factors());
                EXPECT_EQ(session.seen,
                          read_whole ? said
                                     : said + failure("Unable to read ", original, changed_hint));
                EXPECT_EQ(folder.read("QuendivarLog.txt"),
                          read_whole ? log_record(original, output, "2", "1", "-3") : "");
                std::string written = folder.read(output);
                if (!read_whole) {
                    EXPECT_EQ(written, EARLIER_MODEL);
                } else if (output == std::string("new.rwx")) {
                    EXPECT_EQ(written, SCALED);
                } else {
                    EXPECT_TRUE(written.starts_with("PK\x03\x04"));
                }
                EXPECT_EQ(hidden_files(folder.work), NONE);
            }
        }
    }
}

// A pipe is judged by its first bytes as a file is: a ZIP archive, which is read from its
// end, is refused saying to give it by name, and a file packed another way as it would be.
TEST_F(Run, AnArchiveOrAPackedFileThroughAPipeIsRefusedAtTheOpen) {
    struct Piped {
        std::string bytes;
        std::string hint;
    };
    const Piped piped[] = {
        {zipped("chair.rwx", MODEL),
         "It is a ZIP archive coming through a pipe, and an archive is read from its end; give "
         "the archive's own file name and retry\n"},
        {std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + MODEL,
         "It is a file compressed with gzip, not a model; unpack it first and retry\n"},
    };
    for (const Piped &through : piped) {
        ASSERT_EQ(mkfifo((folder.work / "pipe.rwx").c_str(), 0600), 0);
        std::thread writer([&] { write_file(folder.work / "pipe.rwx", through.bytes); });
        Transcript run = run_quendivar(folder, "pipe.rwx\ny\nnew.rwx\ny\n2\n1\n-3\n");
        writer.join();
        EXPECT_EQ(run.printed, names_accepted("pipe.rwx", "new.rwx") +
                                   failure("Unable to open ", "pipe.rwx", through.hint));
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(folder.exists("new.rwx"));
        EXPECT_FALSE(folder.exists("QuendivarLog.txt"));
        fs::remove(folder.work / "pipe.rwx");
    }
}

#endif

#ifdef _WIN32
// What Windows shows under Properties, Details, and the manifest it reads before starting it.
TEST(WindowsProgram, DescribesItself) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(QUENDIVAR_PATH, &handle);
    ASSERT_GT(size, 0U) << "no version resource";
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(QUENDIVAR_PATH, 0, size, info.data()));
    auto field = [&info](const char *name) {
        char *value = nullptr;
        UINT length = 0;
        std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        bool found = VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value),
                                    &length) != 0;
        return found && length > 0 ? std::string(value) : std::string();
    };
    EXPECT_EQ(field("FileVersion"), QUENDIVAR_VERSION);
    EXPECT_EQ(field("ProductVersion"), QUENDIVAR_VERSION);
    EXPECT_EQ(field("ProductName"), "Quendivar");
    EXPECT_NE(field("FileDescription").find("RWX"), std::string::npos);
    EXPECT_NE(field("LegalCopyright").find("Quendivar developers"), std::string::npos);

    HMODULE program = LoadLibraryExA(QUENDIVAR_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    std::string manifest(static_cast<const char *>(LockResource(LoadResource(program, found))),
                         SizeofResource(program, found));
    FreeLibrary(program);
    EXPECT_NE(manifest.find("asInvoker"), std::string::npos);
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
    EXPECT_NE(manifest.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"), std::string::npos);
}
#endif

} // namespace
