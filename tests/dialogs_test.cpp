// The name and factor dialogs, run through the real program: what it asks, how it takes
// each kind of answer, and what it then does with the files.
#include "transcript.h"

#include <filesystem>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// A sockets error code of windows.h, not the program's text.
#undef TRY_AGAIN
#endif

namespace {

using namespace says;

// The small model of the name tests. Its coordinates are whole numbers without decimals, so a
// rewritten file can be told from an untouched one even when the factors are 1.
const std::string MODEL = "ModelBegin\nVertex 1 2 3 UV 0 1\nModelEnd\n";
// MODEL after a run at factor 1 on each axis: the three coordinates are printed anew with eight
// decimals, while the UV pair and the other lines keep their text.
const std::string MODEL_AT_ONE =
    "ModelBegin\nVertex 1.00000000 2.00000000 3.00000000 UV 0 1\nModelEnd\n";
const std::string SAME_FILE =
    "That is the file you are changing, writing it would delete the original\n";
// The seven answers of a run that succeeds, in the order they are read: the original and its
// confirmation, the new model and its confirmation, then the X, Y and Z factors. Tests put it
// behind answers that are refused, where it serves as the second round of the names dialog.
const std::string ACCEPTED_RUN = "stool.rwx\ny\nnew.rwx\ny\n1\n1\n1\n";

struct DialogFixture : testing::Test {
    TestFolder folder;
    void SetUp() override {
        folder.write("stool.rwx", MODEL);
    }
};

using FileNameDialog = DialogFixture;

// A no to the original's name starts the second round without asking for the new model's name, so
// the input has no answers for it between the n and ACCEPTED_RUN.
TEST_F(FileNameDialog, RejectingTheFirstNameAsksAgainAtOnce) {
    Transcript run = run_quendivar(folder, "wrong.rwx\nn\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed, as_text(INPUT_PROMPT + echo("wrong.rwx") + BUMMER + TRY_AGAIN +
                                   names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("new.rwx"), MODEL_AT_ONE);
}

// A no to the new model's name drops the original's name too, although that one was confirmed. The
// answers that follow must therefore start again with stool.rwx. The capital N shows that the case
// of the letter does not matter.
TEST_F(FileNameDialog, RejectingTheSecondNameAsksForBothAgain) {
    Transcript run = run_quendivar(folder, "stool.rwx\ny\nwrong.rwx\nN\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed, as_text(INPUT_PROMPT + echo("stool.rwx") + GREAT + OUTPUT_PROMPT +
                                   echo("wrong.rwx") + "\n" + BUMMER + TRY_AGAIN +
                                   names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    // The new model may only be created once its name is confirmed; a wrong.rwx in the folder
    // would mean that it was opened too early.
    EXPECT_FALSE(folder.exists("wrong.rwx"));
}

// The dialog has two rounds. The first ends at the new model's name and the second already at the
// original's, and together they use up both: NAMES_GIVEN_UP is printed where TRY_AGAIN stood the
// first time, and the run ends with status 1.
TEST_F(FileNameDialog, RejectedTwiceOpensNothing) {
    Transcript run = run_quendivar(folder, "stool.rwx\ny\nnew.rwx\nn\nstool.rwx\nno\n");
    EXPECT_EQ(run.printed, as_text(INPUT_PROMPT + echo("stool.rwx") + GREAT + OUTPUT_PROMPT +
                                   echo("new.rwx") + "\n" + BUMMER + TRY_AGAIN + INPUT_PROMPT +
                                   echo("stool.rwx") + BUMMER + NAMES_GIVEN_UP));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(folder.exists("new.rwx"));
    // The log holds completed runs, so a run that ends in the names dialog must not even create
    // it.
    EXPECT_FALSE(folder.exists("QuendivarLog.txt"));
}

// One answer to the question that confirms the original's name. The reaction is empty for an
// answer that accepts without starting with a y, such as "ok": the dialog then goes on without a
// remark.
struct ConfirmationCase {
    std::string answer;
    std::string reaction;
    bool accepts;
    // How many 'n' characters follow the answer: a long answer is built in its test, so that
    // no other test process pays for it when the cases are registered.
    std::size_t ns_after = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it, a failing case would be shown as raw bytes. The n characters are shortened,
// since there can be ten million of them.
void PrintTo(const ConfirmationCase &answer, std::ostream *out) {
    *out << '"' << answer.answer << (answer.ns_after > 0 ? "nnn..." : "") << '"';
}

class Confirmation : public DialogFixture, public testing::WithParamInterface<ConfirmationCase> {};

// The answer under test stands between stool.rwx and ACCEPTED_RUN. Whether it was accepted shows
// in the question printed next: OUTPUT_PROMPT asks for the new model, TRY_AGAIN opens the second
// round.
TEST_P(Confirmation, OnlyTheFirstCharacterCounts) {
    const ConfirmationCase &answer = GetParam();
    Transcript run =
        run_quendivar(folder, "stool.rwx\n" + answer.answer + std::string(answer.ns_after, 'n') +
                                  "\n" + ACCEPTED_RUN);
    // Accepted, the answers after it shift by one: new.rwx is read as the new model's name.
    std::string expected = as_text(INPUT_PROMPT + echo("stool.rwx") + answer.reaction +
                                   (answer.accepts ? OUTPUT_PROMPT : TRY_AGAIN));
    // Only the start of the output is compared, as what comes later depends on how the remaining
    // answers happen to fall. When the program printed less than expected, substr gives the
    // shorter text and the comparison fails as it should.
    EXPECT_EQ(run.printed.substr(0, expected.size()), expected);
}

// Only an n or N in first place rejects: "ok" and an empty line accept as well. The last case is a
// y with ten million n characters behind it on the same line. It must be accepted on its first
// character, so no later part of the line may be judged as an answer of its own.
INSTANTIATE_TEST_SUITE_P(
    FileNameDialog, Confirmation,
    testing::Values(ConfirmationCase{"y", GREAT, true}, ConfirmationCase{"Yes please", GREAT, true},
                    ConfirmationCase{"ok", "", true}, ConfirmationCase{"", "", true},
                    ConfirmationCase{"nope", BUMMER, false}, ConfirmationCase{"N", BUMMER, false},
                    ConfirmationCase{"y", GREAT, true, 10000000}));

// A carriage return left on an answer would become part of a file name or of a factor's text. The
// printed names would show the first, and the log, which keeps the factor answers as typed, would
// show the second, so both are compared.
TEST_F(FileNameDialog, AnswersWithCrLfLineEndsWork) {
    Transcript run = run_quendivar(folder, "stool.rwx\r\ny\r\nnew.rwx\r\nY\r\n2\r\n1\r\n1\r\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("stool.rwx", "new.rwx", "2", "1", "1")));
}

// The 251 letters and the four characters of ".rwx" make 255, the longest single name that common
// file systems allow in a folder. The name has to come through whole in the prompt, on the disk
// and in the log.
TEST_F(FileNameDialog, ANameOf255CharactersIsTakenWhole) {
    std::string name = std::string(251, 'm') + ".rwx";
    folder.write(name, MODEL);
    Transcript run = run_quendivar(folder, name + "\ny\nnew.rwx\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted(name, "new.rwx") + factors()));
    EXPECT_EQ(folder.read("new.rwx"), MODEL_AT_ONE);
    EXPECT_EQ(folder.read("QuendivarLog.txt"), as_text(log_record(name, "new.rwx", "1", "1", "1")));
}

// A name that is too long is refused as soon as it is read, without an echo or a question to
// confirm it. That is why the input goes straight from the long name to ACCEPTED_RUN, with no y in
// between.
TEST_F(FileNameDialog, ALongerNameThanItHoldsIsRefusedNotCut) {
    const std::string refused =
        refusal("That file name is too long, it can have at most 4095 characters\n") + TRY_AGAIN;
    // Cut to 4095 characters, this name would be ./victim, which must not be emptied.
    std::string leads_to_victim = "." + std::string(4088, '/') + "victim";
    // One dot, 4088 slashes and the six letters of "victim" make 4095. The ".rwx" added below thus
    // starts exactly where a cut would fall, and as a row of slashes counts as one, the cut name
    // would open victim itself.
    ASSERT_EQ(leads_to_victim.size(), 4095U);
    folder.write("victim", "keep me");

    Transcript run =
        run_quendivar(folder, "stool.rwx\ny\n" + leads_to_victim + ".rwx\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed, as_text(INPUT_PROMPT + echo("stool.rwx") + GREAT + OUTPUT_PROMPT +
                                   refused + names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("victim"), "keep me");

    // The same for the original's name, at a length far beyond the limit. The rest of the line has
    // to be read and dropped: left in the input, it would be taken for the next answers and the
    // second round would fail. By now new.rwx exists from the run above, and it is replaced
    // without a question.
    run = run_quendivar(folder, std::string(10000000, 'a') + "\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed,
              as_text(INPUT_PROMPT + refused + names_accepted("stool.rwx", "new.rwx") + factors()));
}

TEST_F(FileNameDialog, ANameWithANulIsRefused) {
    folder.write("new", "keep me");
    // The length 9 is passed because a string made from the literal alone would end at the NUL. It
    // counts "new", the NUL, ".rwx" and the line end, and must be changed along with the text. The
    // file named new is what a C string of this name would lead to.
    Transcript run =
        run_quendivar(folder, "stool.rwx\ny\n" + std::string("new\0.rwx\n", 9) + ACCEPTED_RUN);
    EXPECT_EQ(
        run.printed,
        as_text(INPUT_PROMPT + echo("stool.rwx") + GREAT + OUTPUT_PROMPT +
                refusal("That file name holds a NUL character, no file can have that name\n") +
                TRY_AGAIN + names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(folder.read("new"), "keep me");
}

// Names that lead to the original: each is refused, so the second dialog is asked.
class SameFile : public DialogFixture, public testing::WithParamInterface<std::string> {};

TEST_P(SameFile, IsRefusedAndTheOriginalKept) {
    const std::string &second_name = GetParam();
    // Stays clear for the two plain spellings, which make no link, so the skip below can only
    // concern the case that needs one.
    std::error_code failed;
    if (second_name == "link.rwx") {
        // The target of a symbolic link is looked up from the folder the link is in, so the bare
        // name is right here. A hard link is made from an actual path instead, which is why both
        // of its names below start with folder.work.
        std::filesystem::create_symlink("stool.rwx", folder.work / "link.rwx", failed);
    }
    if (second_name == "hard.rwx") {
        std::filesystem::create_hard_link(folder.work / "stool.rwx", folder.work / "hard.rwx",
                                          failed);
    }
    // Some systems and file systems allow no links, or only with special rights. That says nothing
    // about the program, so the case is skipped rather than failed.
    if (failed) {
        GTEST_SKIP() << "this system makes no " << second_name << ": " << failed.message();
    }
    // Unlike a name that is too long, this one is echoed and confirmed first, so it has a y of its
    // own in the input. The refusal comes after that and costs the first round.
    Transcript run = run_quendivar(folder, "stool.rwx\ny\n" + second_name + "\ny\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed, as_text(names_accepted("stool.rwx", second_name) + refusal(SAME_FILE) +
                                   TRY_AGAIN + names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("stool.rwx"), MODEL);
    EXPECT_EQ(folder.read("new.rwx"), MODEL_AT_ONE);
}

// Each case defeats a simpler check. Comparing the typed text finds only the first, tidying the
// path finds "./stool.rwx" as well, and following links finds link.rwx. A hard link has nothing to
// follow: only the identity of the file on the disk shows that hard.rwx is the original.
INSTANTIATE_TEST_SUITE_P(FileNameDialog, SameFile,
                         testing::Values("stool.rwx", "./stool.rwx", "link.rwx", "hard.rwx"));

// Another spelling of a name in another script leads to the same file all the same.
TEST_F(FileNameDialog, TheSameFileIsFoundUnderNamesInAnyLanguage) {
    // Spelled as UTF-8 bytes in escapes, so the name does not depend on the encoding the compiler
    // assumes for this source. The "./" put in front of it below makes the second spelling differ
    // from the first.
    const std::string original = "\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C.rwx";
    folder.write(original, MODEL);
    Transcript run =
        run_quendivar(folder, original + "\ny\n./" + original + "\ny\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed, as_text(names_accepted(original, "./" + original) + refusal(SAME_FILE) +
                                   TRY_AGAIN + names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(folder.read(original), MODEL);
}

struct RunLogCase {
    const char *what;
    std::string name;
    bool log_exists; // a log from an earlier run is there
};

void PrintTo(const RunLogCase &log, std::ostream *out) {
    *out << log.what;
}

// Where the log does not exist yet, there is no file whose identity could be compared. The name
// has to be followed to the place where the log would be created: through models and back out of
// it, or through a link whose target is missing.
const RunLogCase RUN_LOG_CASES[] = {
    {"its name", "QuendivarLog.txt", true},
    {"its name before the log exists", "QuendivarLog.txt", false},
    {"another spelling before the log exists", "models/../QuendivarLog.txt", false},
    {"another spelling", "./QuendivarLog.txt", true},
    {"a link to it", "log-link.rwx", true},
    {"a link to it before the log exists", "log-link.rwx", false},
};

class RunLog : public DialogFixture, public testing::WithParamInterface<RunLogCase> {};

// Writing a model over the run log would lose every record in it.
TEST_P(RunLog, IsRefusedAsTheNewModel) {
    const RunLogCase &log = GetParam();
    const std::string earlier = as_text(log_record("a.rwx", "b.rwx", "1", "1", "1"));
    // On POSIX systems, "models/.." leads somewhere only if models is there, so the case with that
    // spelling needs the folder.
    std::filesystem::create_directory(folder.work / "models");
    if (log.log_exists) {
        folder.write("QuendivarLog.txt", earlier);
    }
    // The link is tried in every case, also when the log it points to is missing, as a symbolic
    // link needs no target to be made. A failure matters only to the cases that type the link's
    // name; the others still run.
    std::error_code failed;
    std::filesystem::create_symlink("QuendivarLog.txt", folder.work / "log-link.rwx", failed);
    if (failed && log.name == "log-link.rwx") {
        GTEST_SKIP() << "this system makes no link: " << failed.message();
    }
    Transcript run = run_quendivar(folder, "stool.rwx\ny\n" + log.name + "\ny\n" + ACCEPTED_RUN);
    EXPECT_EQ(run.printed,
              as_text(names_accepted("stool.rwx", log.name) +
                      refusal("That is the run log, writing the model there would lose its "
                              "records\n") +
                      TRY_AGAIN + names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    // The refused round leaves no record of its own. An earlier log has to be there unchanged,
    // followed by the one record of the round that went through.
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              (log.log_exists ? earlier : "") +
                  as_text(log_record("stool.rwx", "new.rwx", "1", "1", "1")));
}

INSTANTIATE_TEST_SUITE_P(FileNameDialog, RunLog, testing::ValuesIn(RUN_LOG_CASES));

// The input stops after the last name, where its confirmation would be read. The missing answer
// counts like an empty one: nothing is said to it and the name is taken, so the refusal as the
// same file still comes. It is the second refusal, which ends the run.
TEST_F(FileNameDialog, TheSameFileTwiceEndsTheRun) {
    Transcript run =
        run_quendivar(folder, "stool.rwx\ny\n./stool.rwx\ny\nstool.rwx\ny\nstool.rwx\n");
    EXPECT_EQ(run.printed,
              as_text(names_accepted("stool.rwx", "./stool.rwx") + refusal(SAME_FILE) + TRY_AGAIN +
                      INPUT_PROMPT + echo("stool.rwx") + GREAT + OUTPUT_PROMPT + echo("stool.rwx") +
                      "\n" + refusal(SAME_FILE) + NAMES_GIVEN_UP));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(folder.read("stool.rwx"), MODEL);
    EXPECT_FALSE(folder.exists("QuendivarLog.txt"));
}

#ifdef _WIN32
// "Copy as path" and dragging a file onto the console quote the name.
TEST_F(FileNameDialog, QuotesAroundAPastedNameAreDropped) {
    // The expected text has the names without quotes, so these must be gone before a name is
    // echoed, not just when the file is opened.
    Transcript run = run_quendivar(folder, "\"stool.rwx\"\ny\n\"new.rwx\"\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("new.rwx"), MODEL_AT_ONE);
}

const std::string DEVICE =
    "That name is a Windows device, not a file, so no model can be kept there\n";

// Windows keeps these device names in every folder, with any extension and in any case.
class DeviceName : public DialogFixture, public testing::WithParamInterface<std::string> {};

// Two runs in one folder, with the device first as the original and then as the new model. Either
// way it is refused only after both names are confirmed, so each input holds a whole first round
// before ACCEPTED_RUN. Each run then completes its second round, which is why the log ends up with
// two equal records.
TEST_P(DeviceName, IsRefusedAsEitherModel) {
    const std::string &device = GetParam();
    Transcript as_original = run_quendivar(folder, device + "\ny\nnew.rwx\ny\n" + ACCEPTED_RUN);
    EXPECT_EQ(as_original.printed,
              as_text(names_accepted(device, "new.rwx") + refusal(DEVICE) + TRY_AGAIN +
                      names_accepted("stool.rwx", "new.rwx") + factors()));
    Transcript as_new = run_quendivar(folder, "stool.rwx\ny\n" + device + "\ny\n" + ACCEPTED_RUN);
    EXPECT_EQ(as_new.printed,
              as_text(names_accepted("stool.rwx", device) + refusal(DEVICE) + TRY_AGAIN +
                      names_accepted("stool.rwx", "new.rwx") + factors()));
    EXPECT_EQ(as_new.status, 0);
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("stool.rwx", "new.rwx", "1", "1", "1") +
                      log_record("stool.rwx", "new.rwx", "1", "1", "1")));
}

// Looking for a bare name is not enough: the cases put a space before the dot, more than one
// extension behind the name, a folder or a drive letter in front of it, and mix capitals with
// small letters.
INSTANTIATE_TEST_SUITE_P(FileNameDialog, DeviceName,
                         testing::Values("nul.rwx", "NUL", "aux.txt", "Com1.rwx", "lpt9.rwx",
                                         "CONIN$", "conout$.rwx", "con .rwx", "prn.tar.gz",
                                         "models\\Nul.rwx", "C:nul.rwx"));
#else
// Elsewhere quotes and Windows' device names are ordinary characters of a name.
TEST_F(FileNameDialog, QuotesAndWindowsDeviceNamesAreOrdinaryNames) {
    // Here the quotes are part of the new file's name. They are echoed, and the file is read back
    // below with a quote at both ends.
    Transcript run = run_quendivar(folder, "stool.rwx\ny\n\"nul.rwx\"\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("stool.rwx", "\"nul.rwx\"") + factors()));
    EXPECT_EQ(folder.read("\"nul.rwx\""), MODEL_AT_ONE);
}
#endif

// Names are used exactly as typed, whatever characters they hold.
class UnusualName : public DialogFixture,
                    public testing::WithParamInterface<std::pair<std::string, std::string>> {};

// The same bytes are expected in the prompt, on the disk and in the log, so a name that is
// trimmed, converted or cut at a space in just one of these places fails the test.
TEST_P(UnusualName, IsUsedAsTyped) {
    const auto &[input, output] = GetParam();
    folder.write(input, MODEL);
    Transcript run = run_quendivar(folder, input + "\ny\n" + output + "\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted(input, output) + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read(output), MODEL_AT_ONE);
    EXPECT_EQ(folder.read("QuendivarLog.txt"), as_text(log_record(input, output, "1", "1", "1")));
}

// The second name of the first pair starts with a space, which must not be trimmed, and has
// another before its extension. The next two pairs hold characters of two and three bytes in
// UTF-8. The last pair starts with dashes, as command-line options do.
INSTANTIATE_TEST_SUITE_P(
    FileNameDialog, UnusualName,
    testing::Values(std::pair{"my model.rwx", " new model .rwx"},
                    std::pair{"mod\xC3\xA8le-\xC3\xB1.rwx", "r\xC3\xA9sultat.rwx"},
                    std::pair{"\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C.rwx",
                              "\xE6\xA8\xA1\xE5\x9E\x8B.rwx"},
                    std::pair{"-model.rwx", "--new.rwx"}));

#ifdef _WIN32
// A name piped in the ANSI code page (here Windows-1252, as on Western PCs) rather than UTF-8:
// it is shown as typed and logged in UTF-8.
TEST_F(FileNameDialog, ANamePipedInTheAnsiCodePageWorks) {
    // The byte E8 stands for the intended letter only in some code pages. Under another one the
    // name would lead to a different file, or to none, so the test has no meaning there.
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the ANSI code page here is " << GetACP() << ", not 1252";
    }
    folder.write("mod\xC3\xA8le.rwx", MODEL);
    // A lone E8 followed by a plain letter is not valid UTF-8, which is what lets the program tell
    // that this name is in the ANSI code page. The same letter is the two bytes C3 A8 in the names
    // on the disk and in the log.
    Transcript run = run_quendivar(folder, "mod\xE8le.rwx\ny\nneu-mod\xE8le.rwx\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed,
              as_text(names_accepted("mod\xE8le.rwx", "neu-mod\xE8le.rwx") + factors()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.read("neu-mod\xC3\xA8le.rwx"), MODEL_AT_ONE);
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("mod\xC3\xA8le.rwx", "neu-mod\xC3\xA8le.rwx", "1", "1", "1")));
}

// Names up to the program's capacity, whatever the length of the whole path.
TEST_F(FileNameDialog, NamesLongerThanWindowsPlainPathsWork) {
    // Each round adds 201 characters, so the loop stops after 19 rounds at 3819. With "model.rwx"
    // that makes 3828: below the 4095 a name may have, but far above the 260 of a plain Windows
    // path. Each folder's own name stays at 200, as a single one may not pass 255.
    std::string folders;
    while (folders.size() < 3800) {
        folders += std::string(200, 'd') + "\\";
    }
    std::filesystem::create_directories(folder.work / folders);
    std::string input = folders + "model.rwx";
    std::string output = folders + "new.rwx";
    folder.write(input, MODEL);
    Transcript run = run_quendivar(folder, input + "\ny\n" + output + "\ny\n1\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted(input, output) + factors()));
    EXPECT_EQ(folder.read(output), MODEL_AT_ONE);
}
#endif

using ScaleFactorDialog = DialogFixture;

struct FactorCase {
    std::string answer;
    std::string said;     // the message after the answer, if any
    std::string scaled_x; // the X coordinate 1 as printed afterwards
};

void PrintTo(const FactorCase &factor, std::ostream *out) {
    *out << '"' << factor.answer << '"';
}

class Factor : public DialogFixture, public testing::WithParamInterface<FactorCase> {};

// The answer is given for X, with 1 for Y and Z. As the vertex has 1 as its X, the X printed
// afterwards is the factor itself, and the unchanged 2 and 3 show that it touched no other axis.
// An answer that is refused leaves the factor at 1.
TEST_P(Factor, ComesFromTheAnswerAsTyped) {
    const FactorCase &factor = GetParam();
    Transcript run =
        run_quendivar(folder, "stool.rwx\ny\nnew.rwx\ny\n" + factor.answer + "\n1\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("stool.rwx", "new.rwx") + factors(factor.said)));
    EXPECT_EQ(folder.read("new.rwx"), "ModelBegin\nVertex " + factor.scaled_x +
                                          " 2.00000000 3.00000000 UV 0 1\nModelEnd\n");
    // The log keeps the answer as typed, not the factor in force.
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("stool.rwx", "new.rwx", factor.answer.substr(0, 63), "1", "1")));
}

// With the "1" that its case adds, the answer has 64 characters, one more than
// FACTOR_TEXT_CAPACITY keeps. The "1" is dropped, and only zeros are left to read.
const std::string LONG_ZERO = "0." + std::string(61, '0'); // 63 characters, the most kept

#ifdef _WIN32
// Windows' atof knows no infinity or NaN: such answers read as no number at all.
const std::string INFINITY_SAID = NO_ZERO;
#else
// Elsewhere atof does read these words, so the answer is a number, but one that no coordinate can
// take: the message is a different one, while the factor stays 1 all the same.
const std::string INFINITY_SAID = UNUSABLE;
#endif

// The smallest normal float is about 1.1755e-38 and the largest about 3.4028e38. So 1.2e-38 and
// 3.4e38 are just accepted, the first although eight decimals show it as zero, while 1e-40 and
// 1e39 are refused. A fraction or a percentage counts only if nothing but spaces follows it: "1/2"
// is 0.5, but "1/2mm" stops at 1, and "50%%" is 50 instead of 0.5.
const FactorCase FACTOR_CASES[] = {
    {"2", "", "2.00000000"},
    {"-1", "", "-1.00000000"},
    {" 1.5e1", "", "15.00000000"},
    {"0.5mm", "", "0.50000000"},
    {"0", NO_ZERO, "1.00000000"},
    {"-0", NO_ZERO, "1.00000000"},
    {"abc", NO_ZERO, "1.00000000"},
    {"", NO_ZERO, "1.00000000"},
    // Too small for a normal single-precision value: it would flatten the model.
    {"1e-60", UNUSABLE, "1.00000000"},
    {"1e-40", UNUSABLE, "1.00000000"},
    {"-1e-45", UNUSABLE, "1.00000000"},
    {"1.2e-38", "", "0.00000000"},
    // Cut to what is kept, the answer is zero: uncut it would have been 1e-62.
    {LONG_ZERO + "1", NO_ZERO, "1.00000000"},
    // A decimal comma reads as the point.
    {"1,5", "", "1.50000000"},
    {"0,5", "", "0.50000000"},
    {" -2,25", "", "-2.25000000"},
    {"+3,5cm", "", "3.50000000"},
    {"1,", "", "1.00000000"},
    {",5", NO_ZERO, "1.00000000"},
    {"1,5,7", "", "1.50000000"},
    // Fractions and percentages read as they say; anything more ends the number where it stops.
    {"1/2", "", "0.50000000"},
    {" 3 / 4 ", "", "0.75000000"},
    {"-1/2", "", "-0.50000000"},
    {"1,5/3", "", "0.50000000"},
    {"50%", "", "0.50000000"},
    {"200%", "", "2.00000000"},
    {"-100%", "", "-1.00000000"},
    {"12,5 %", "", "0.12500000"},
    {"1/0", UNUSABLE, "1.00000000"},
    {"0/0", UNUSABLE, "1.00000000"},
    {"0/4", NO_ZERO, "1.00000000"},
    {"0%", NO_ZERO, "1.00000000"},
    {"1/2mm", "", "1.00000000"},
    {"1/2/3", "", "1.00000000"},
    {"50%%", "", "50.00000000"},
    // Values no coordinate can take.
    {"inf", INFINITY_SAID, "1.00000000"},
    {"-Infinity", INFINITY_SAID, "1.00000000"},
    {"nan", INFINITY_SAID, "1.00000000"},
    {"1e39", UNUSABLE, "1.00000000"},
    {"-1e39", UNUSABLE, "1.00000000"},
    {"3.4e38", "", "339999995214436424907732413799364296704.00000000"},
};

// The tests are numbered by the position of their case, so a row added in the middle shifts the
// numbers of those after it; a filter that picks a test by number then picks another one.
INSTANTIATE_TEST_SUITE_P(ScaleFactorDialog, Factor, testing::ValuesIn(FACTOR_CASES));

// Sizes: an answer of "=" and a plain decimal asks for that size, and says the factor the
// model's extent makes of it; every other answer starting with "=" is read as a factor
// answer is, which finds no number in it. This model is 6.536 tall, 2 wide and 0.5 deep.
const std::string TALL_MODEL =
    "ModelBegin\nVertex -1 0 0.25\nVertex 1 6.536 -0.25\nTriangle 1 2 2\nModelEnd\n";

struct SizeCase {
    std::string answer;
    std::string said;     // what the Y answer brought
    std::string scaled_y; // the Y coordinate 6.536 as printed afterwards
};

void PrintTo(const SizeCase &size, std::ostream *out) {
    *out << '"' << size.answer << '"';
}

class Size : public DialogFixture, public testing::WithParamInterface<SizeCase> {};

// The size is given for Y. The factor is the size divided by the extent: 2.4 / 6.536 is told as
// 0.3672, and the vertex at 6.536 comes out as 2.39999986 rather than 2.4, because factor and
// coordinate are held in single precision.
TEST_P(Size, IsTheFactorTheExtentMakesOfIt) {
    const SizeCase &size = GetParam();
    folder.write("tall.rwx", TALL_MODEL);
    Transcript run = run_quendivar(folder, "tall.rwx\ny\nnew.rwx\ny\n1\n" + size.answer + "\n1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("tall.rwx", "new.rwx") + factors("", size.said)));
    EXPECT_EQ(run.status, 0);
    std::string rescaled = folder.read("new.rwx");
    // The line ends on both sides make this match a whole line. X and Z were answered with 1, so
    // their values have to come back unchanged next to the scaled Y.
    EXPECT_NE(rescaled.find("\nVertex 1.00000000 " + size.scaled_y + " -0.25000000\n"),
              std::string::npos)
        << rescaled;
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("tall.rwx", "new.rwx", "1", size.answer, "1")));
}

const std::string AS_IT_WAS = "6.53599977"; // 6.536 in single precision
const std::string TOO_SMALL_TALL = "That size makes the model less than 0.000001 tall, too small "
                                   "for the eight decimals of its numbers.";

// The limit itself is still accepted: "=0.000001" gives the factor 0.000000153 and prints as
// 0.00000100, while a tenth of that size is refused. At the other end, 1 with 40 zeros divided by
// 6.536 is about 1.53e39, more than a float holds. In these refusals the measured extent is told
// first and the reason after it, and the factor stays 1. A minus sign mirrors the model: "=-0.45"
// gives -0.06885.
const SizeCase SIZE_CASES[] = {
    {"=2.4", measured("6.536", "tall", "0.3672"), "2.39999986"},
    {"= 2,4", measured("6.536", "tall", "0.3672"), "2.39999986"},
    {"=-0.45", measured("6.536", "tall", "-0.06885"), "-0.44999999"},
    {"  =  0.45  ", measured("6.536", "tall", "0.06885"), "0.44999999"},
    {"=+6.536", measured("6.536", "tall", "1"), AS_IT_WAS},
    {"=0", NO_ZERO, AS_IT_WAS},
    // No plain decimal after "=": read as a factor answer, which finds no number.
    {"=", NO_ZERO, AS_IT_WAS},
    {"=abc", NO_ZERO, AS_IT_WAS},
    {"==1", NO_ZERO, AS_IT_WAS},
    {"=1/2", NO_ZERO, AS_IT_WAS},
    {"=2.", NO_ZERO, AS_IT_WAS},
    {"=1e3", NO_ZERO, AS_IT_WAS},
    {"=2.4m", NO_ZERO, AS_IT_WAS},
    // Sizes too small for eight decimals, and one that makes a factor no coordinate can take.
    {"=0.000001", measured("6.536", "tall", "0.000000153"), "0.00000100"},
    {"=0.0000001", measured("6.536", "tall", "0.0000000153") + unusable_size(TOO_SMALL_TALL),
     AS_IT_WAS},
    {"=0." + std::string(42, '0') + "1",
     measured("6.536", "tall", "0.0000000000000000000000000000000000000000000153") +
         unusable_size(TOO_SMALL_TALL),
     AS_IT_WAS},
    {"=1" + std::string(40, '0'),
     measured("6.536", "tall", "1529987812783044469271241540777438871552") +
         unusable_size("That size makes a factor too large or too small for single precision, "
                       "which the model's numbers are held in."),
     AS_IT_WAS},
};

INSTANTIATE_TEST_SUITE_P(ScaleFactorDialog, Size, testing::ValuesIn(SIZE_CASES));

// Proportions: "=" and a plain decimal and an axis letter is the factor that makes the model
// that size along the axis named, used on the axis asked. Each case gives its answers on all
// three axes of the model 2 wide, 6.536 tall and 0.5 deep.
struct ProportionCase {
    std::string x, y, z;                // the answers
    std::string said_x, said_y, said_z; // what each brought
    std::string vertex;                 // the vertex 1 6.536 -0.25 as printed afterwards
};

void PrintTo(const ProportionCase &proportion, std::ostream *out) {
    *out << '"' << proportion.x << "\", \"" << proportion.y << "\", \"" << proportion.z << '"';
}

class Proportion : public DialogFixture, public testing::WithParamInterface<ProportionCase> {};

TEST_P(Proportion, IsTheFactorOfTheAxisNamed) {
    const ProportionCase &proportion = GetParam();
    folder.write("tall.rwx", TALL_MODEL);
    Transcript run = run_quendivar(folder, "tall.rwx\ny\nnew.rwx\ny\n" + proportion.x + "\n" +
                                               proportion.y + "\n" + proportion.z + "\n");
    EXPECT_EQ(run.printed,
              as_text(names_accepted("tall.rwx", "new.rwx") +
                      factors(proportion.said_x, proportion.said_y, proportion.said_z)));
    EXPECT_EQ(run.status, 0);
    std::string rescaled = folder.read("new.rwx");
    EXPECT_NE(rescaled.find("\nVertex " + proportion.vertex + "\n"), std::string::npos) << rescaled;
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("tall.rwx", "new.rwx", proportion.x, proportion.y, proportion.z)));
}

// 0.45 / 6.536 is told rounded, as 0.06885, but used with the precision of a float: X, which is 1,
// comes out as 0.06884945, and Z as -0.25 times that, -0.01721236.
const std::string AT_0_45_TALL = measured("6.536", "tall", "0.06885");
const std::string UNCHANGED = "1.00000000 6.53599977 -0.25000000";

// Whether a size is too small is judged on the axis it is used on. "=0.000002y" makes the factor
// 0.000000306. The height becomes 0.000002, which is accepted, but the width 2 would shrink to
// about 0.0000006 and the depth 0.5 to about 0.00000015, so X and Z are refused and keep the
// factor 1. In the last three rows each of the three answers is malformed or zero in a way of its
// own, so that one run tries three of them.
const ProportionCase PROPORTION_CASES[] = {
    {"=0.45y", "=0.45y", "=0.45y", AT_0_45_TALL, AT_0_45_TALL, AT_0_45_TALL,
     "0.06884945 0.44999999 -0.01721236"},
    {"= 0,45 Y", "= 0,45 Y", "= 0,45 Y", AT_0_45_TALL, AT_0_45_TALL, AT_0_45_TALL,
     "0.06884945 0.44999999 -0.01721236"},
    {"=-0.45 y", "=-0.45 y", "=-0.45 y", measured("6.536", "tall", "-0.06885"),
     measured("6.536", "tall", "-0.06885"), measured("6.536", "tall", "-0.06885"),
     "-0.06884945 -0.44999999 0.01721236"},
    // The plain size on its own axis is the same factor.
    {"=0.45y", "=0.45", "=0.45y", AT_0_45_TALL, AT_0_45_TALL, AT_0_45_TALL,
     "0.06884945 0.44999999 -0.01721236"},
    {"=1X", "=1x", "=1x", measured("2", "wide", "0.5"), measured("2", "wide", "0.5"),
     measured("2", "wide", "0.5"), "0.50000000 3.26799989 -0.12500000"},
    {"=1z", "=1z", "=1z", measured("0.5", "deep", "2"), measured("0.5", "deep", "2"),
     measured("0.5", "deep", "2"), "2.00000000 13.07199955 -0.50000000"},
    // Too small for eight decimals on the axes thinner than the one named.
    {"=0.000002y", "=0.000002y", "=0.000002y",
     measured("6.536", "tall", "0.000000306") +
         unusable_size("That size makes the model less than 0.000001 wide, too small for the "
                       "eight decimals of its numbers."),
     measured("6.536", "tall", "0.000000306"),
     measured("6.536", "tall", "0.000000306") +
         unusable_size("That size makes the model less than 0.000001 deep, too small for the "
                       "eight decimals of its numbers."),
     "1.00000000 0.00000200 -0.25000000"},
    // No sizes: read as factor answers, which find no number.
    {"=0.45q", "=0.45yy", "=0.45 y z", NO_ZERO, NO_ZERO, NO_ZERO, UNCHANGED},
    {"=y", "=0.45e2y", "=0.45 xy", NO_ZERO, NO_ZERO, NO_ZERO, UNCHANGED},
    {"=0y", "=2.y", "=y0.45", NO_ZERO, NO_ZERO, NO_ZERO, UNCHANGED},
};

INSTANTIATE_TEST_SUITE_P(ScaleFactorDialog, Proportion, testing::ValuesIn(PROPORTION_CASES));

// These cases look only at what is said, not at the new model: the extent and the factor in the
// message already tell how the model was measured.
struct ExtentCase {
    const char *what;
    std::string model;
    std::string said_x, said_y, said_z; // what "=1" brought on each axis
};

void PrintTo(const ExtentCase &extent, std::ostream *out) {
    *out << extent.what;
}

class Extent : public DialogFixture, public testing::WithParamInterface<ExtentCase> {};

std::string no_extent(const std::string &dimension) {
    return "That size needs the model's " + dimension +
           ", and it has none: the model is flat that way, or has no faces or primitives.";
}

const std::string TOO_INVOLVED =
    "That size needs the model measured, and it nests clumps, kept transforms or prototypes "
    "deeper, or defines more prototypes, than measuring holds.";

// Opens clumps and closes none, so everything that follows sits at the full depth. The case below
// uses 65, which is more than measuring holds.
std::string clumps_nested(int depth) {
    std::string lines;
    for (int i = 0; i < depth; i++) {
        lines += "ClumpBegin\n";
    }
    return lines;
}

// Each model is given a size of 1 on every axis.
TEST_P(Extent, IsTheModelsAsReadersPlaceIt) {
    // A size of 1 makes the factor one over the extent, so 3 wide must give 0.3333. A model that
    // cannot be measured refuses the sizes only: the run itself still ends with status 0.
    const ExtentCase &extent = GetParam();
    folder.write("model.rwx", extent.model);
    Transcript run = run_quendivar(folder, "model.rwx\ny\nnew.rwx\ny\n=1\n=1\n=1\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("model.rwx", "new.rwx") +
                                   factors(extent.said_x, extent.said_y, extent.said_z)));
    EXPECT_EQ(run.status, 0);
}

// The extents can be followed by hand. The translated clump covers X from 2 to 3, and the vertex
// at 0 outside it widens that to 3. Turning 90 degrees about Z takes the vertex 2 1 to -1 2, so
// the model is 1 wide and 2 tall. The prototype is 1 wide and placed at 0 and again at 3, which
// makes 4. The sphere of radius 0.5 is 1 across, and the scale of 2 makes it 2 tall. Vertices
// count only where a face uses them.
const ExtentCase EXTENT_CASES[] = {
    {"a translated clump",
     "ClumpBegin\nTranslate 2 0 0\nVertex 0 0 0\nVertex 1 1 1\nQuad 1 2 2 1\nClumpEnd\n"
     "Vertex 0 0 0\nTriangle 1 1 1\n",
     measured("3", "wide", "0.3333"), measured("1", "tall", "1"), measured("1", "deep", "1")},
    {"a rotated clump",
     "ClumpBegin\nRotate 0 0 1 90\nVertex 0 0 0\nVertex 2 1 0.5\nTriangle 1 2 2\nClumpEnd\n",
     measured("1", "wide", "1"), measured("2", "tall", "0.5"), measured("0.5", "deep", "2")},
    {"a Transform",
     "Translate 9 9 9\nTransform 2 0 0 0 0 4 0 0 0 0 1 0 5 5 5 1\nVertex 0 0 0\n"
     "Vertex 1 1 1\nTriangle 1 2 2\n",
     measured("2", "wide", "0.5"), measured("4", "tall", "0.25"), measured("1", "deep", "1")},
    {"nested transform blocks",
     "TransformBegin\nTranslate 1 0 0\nTransformBegin\nTranslate 0 1 0\nVertex 0 0 0\n"
     "TransformEnd\nVertex 0 0 0\nTransformEnd\nVertex 0 0 0.5\nTriangle 1 2 3\n",
     measured("1", "wide", "1"), measured("1", "tall", "1"), measured("0.5", "deep", "2")},
    {"a prototype placed twice",
     "ProtoBegin leg\nVertex 0 0 0\nVertex 1 0.5 0.25\nTriangle 1 2 2\nProtoEnd\n"
     "ProtoInstance leg\nTranslate 3 0 0\nProtoInstance leg\n",
     measured("4", "wide", "0.25"), measured("0.5", "tall", "2"), measured("0.25", "deep", "4")},
    {"a block", "Translate 1 1 1\nBlock 0.2 0.4 0.5\n", measured("0.2", "wide", "5"),
     measured("0.4", "tall", "2.5"), measured("0.5", "deep", "2")},
    {"a sphere", "Scale 1 2 1\nSphere 0.5 4\n", measured("1", "wide", "1"),
     measured("2", "tall", "0.5"), measured("1", "deep", "1")},
    {"a flat model: no depth", "Vertex 0 0 0\nVertex 1 2 0\nTriangle 1 2 2\n",
     measured("1", "wide", "1"), measured("2", "tall", "0.5"), unusable_size(no_extent("depth"))},
    {"no geometry at all", "ModelBegin\nModelEnd\n", unusable_size(no_extent("width")),
     unusable_size(no_extent("height")), unusable_size(no_extent("depth"))},
    {"vertices with no face, which readers do not draw",
     "ModelBegin\nVertex 0 0 0\nVertex 1 2 3\nModelEnd\n", unusable_size(no_extent("width")),
     unusable_size(no_extent("height")), unusable_size(no_extent("depth"))},
    {"clumps nested too deeply", clumps_nested(65) + "Vertex 0 0 0\nVertex 1 1 1\n",
     unusable_size(TOO_INVOLVED), unusable_size(TOO_INVOLVED), unusable_size(TOO_INVOLVED)},
};

INSTANTIATE_TEST_SUITE_P(ScaleFactorDialog, Extent, testing::ValuesIn(EXTENT_CASES));

// Two runs in a row, the second reading what the first wrote. The first turns 1 2 3 into 2 2 -3,
// its answer 0 for Y being refused and replaced by 1. The second has only "  3" as a usable
// answer, for Y, so the result is 2 6 -3.
TEST_F(ScaleFactorDialog, LogsWhatWasTypedForEachAxis) {
    run_quendivar(folder, "stool.rwx\ny\nnew.rwx\ny\n2\n0\n-1\n");
    Transcript second = run_quendivar(folder, "new.rwx\ny\nnewer.rwx\ny\n\n  3\nx\n");
    EXPECT_EQ(second.printed,
              as_text(names_accepted("new.rwx", "newer.rwx") + factors(NO_ZERO, "", NO_ZERO)));
    // The log is appended to, so both records are there in the order of the runs. The empty
    // answer, the refused ones and the spaces before the 3 are kept as they were typed.
    EXPECT_EQ(folder.read("QuendivarLog.txt"),
              as_text(log_record("stool.rwx", "new.rwx", "2", "0", "-1") +
                      log_record("new.rwx", "newer.rwx", "", "  3", "x")));
    EXPECT_EQ(folder.read("newer.rwx"),
              "ModelBegin\nVertex 2.00000000 6.00000000 -3.00000000 UV 0 1\nModelEnd\n");
}

} // namespace
