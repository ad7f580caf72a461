/*
 * Tests for TRegistrySettings, which keeps a tree of registry keys and values in a text file in
 * the Windows registry export format. A caller loads the file with Load, moves through keys with
 * OpenKey and CloseKey, reads and writes typed values by key and name, and writes the whole tree
 * back with Save. Each fixture test works in its own temporary folder: it either writes a file by
 * hand or lets the class write one, then compares the bytes on disk with what is expected. Load
 * must run before reading; a fresh object that skips Load starts with an empty tree. Save renders
 * the same text that FileText returns, and Load reads that text back.
 */
#include "RegistrySettings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <functional>
#include <sys/stat.h>

namespace {

// Each test gets its own QTemporaryDir, removed with its contents when the test ends, so no file
// or damaged copy from one test is seen by another.
class RegistrySettingsTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // Only the path is built here. In the round-trip test no folder exists before Save, yet the
    // file is read back afterwards, so Save creates the folder itself.
    QString FileName() const { return Dir.filePath(QStringLiteral("Quillet/BrenikAlerts.reg")); }

    // A failed ASSERT inside this void helper returns only from the helper, and the calling test
    // keeps running.
    void WriteFile(const QByteArray& Text)
    {
        QDir().mkpath(Dir.filePath(QStringLiteral("Quillet")));
        ASSERT_TRUE(TestSupport::WriteFile(FileName(), Text));
    }
    // A missing file yields a marker instead of empty bytes, so it cannot match an expected empty
    // text such as the damaged "empty file" case.
    QByteArray ReadFile(const QString& Name) const
    {
        QFile file(Name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Hidden entries are listed too, so a leftover whose name starts with a dot is still counted.
    QStringList FilesInFolder() const
    {
        return QDir(Dir.filePath(QStringLiteral("Quillet"))).entryList(QDir::Files | QDir::Hidden);
    }
};

// The Main subkey's header line as it appears in a file; tests place it after the format header to
// build small files.
const QByteArray MainKeyLine = "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Main]\n";

} // namespace

TEST_F(RegistrySettingsTest, SavesTheExportFormatExactlyAndReadsItBack)
{
    {
        TRegistrySettings settings(FileName());
        // A missing file leaves the tree empty and throws nothing.
        settings.Load(); // no file yet: empty, no error
        // With true, OpenKey creates the key; with false it returns false when the key is absent.
        // Later writes that name a subkey go below the opened key.
        ASSERT_TRUE(settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true));
        // The quote and the backslash are each escaped with a backslash in the file.
        settings.WriteString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("al\"i\\ce"));
        // 70 is 0x46, written as eight hex digits: dword:00000046.
        settings.WriteInteger(QStringLiteral("Main"), QStringLiteral("Left"), 70);
        // -2 is written as its 32-bit two's complement, fffffffe.
        settings.WriteInteger(QStringLiteral("Window-1"), QStringLiteral("Top"), -2);
        settings.Save();
    }
    // The parent key gets its own bracket line even though it holds no values, every key is
    // followed by a blank line, and lines end in LF only.
    EXPECT_EQ(ReadFile(FileName()),
        QByteArray("Windows Registry Editor Version 5.00\n"
                   "\n"
                   "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts]\n"
                   "\n"
                   "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Main]\n"
                   "\"User\"=\"al\\\"i\\\\ce\"\n"
                   "\"Left\"=dword:00000046\n"
                   "\n"
                   "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Window-1]\n"
                   "\"Top\"=dword:fffffffe\n"
                   "\n"));

    // The first object is gone by now, so this one sees only what reached the disk.
    TRegistrySettings again(FileName());
    again.Load();
    ASSERT_TRUE(again.OpenKey(QString::fromLatin1(BrenikRegistryKey), false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QString()), QStringLiteral("al\"i\\ce"));
    // A value written with WriteInteger comes back as a dword, so its type is Integer.
    EXPECT_EQ(again.GetDataType(QStringLiteral("Main"), QStringLiteral("Left")), TRegDataType::Integer);
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), 0), 70);
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Window-1"), QStringLiteral("Top"), 0), -2);
    // Names compare without case, as in the registry.
    EXPECT_EQ(again.ReadInteger(QStringLiteral("MAIN"), QStringLiteral("left"), 0), 70);
    // FileText renders the tree exactly as Save writes it, so loading and rendering again changes
    // nothing.
    EXPECT_EQ(again.FileText(), ReadFile(FileName()));
}

TEST_F(RegistrySettingsTest, IntegerStoredAsStringIsReadAsNumberAndWrittenBackAsString)
{
    WriteFile("Windows Registry Editor Version 5.00\n\n" + MainKeyLine + "\"Left\"=\"120\"\n");
    TRegistrySettings settings(FileName());
    settings.Load();
    ASSERT_TRUE(settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), false));
    // The type comes from the form the value takes in the file, not from what the text holds.
    EXPECT_EQ(settings.GetDataType(QStringLiteral("Main"), QStringLiteral("Left")), TRegDataType::String);
    // The quoted "120" is parsed as a number, and the default of 70 is not used.
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), 70), 120);

    // Writing over a value stored as a string keeps the string form, so Left becomes "130". A new
    // name gets a dword: 123 is 0x7b.
    settings.WriteInteger(QStringLiteral("Main"), QStringLiteral("Left"), 130);
    settings.WriteInteger(QStringLiteral("Main"), QStringLiteral("Top"), 123);
    settings.Save();
    const QByteArray text = ReadFile(FileName());
    EXPECT_TRUE(text.contains("\"Left\"=\"130\"\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"Top\"=dword:0000007b\n")) << text.constData();
}

TEST_F(RegistrySettingsTest, IntegerReadingRules)
{
    struct Case {
        const char* Line;
        qint32 Expected;
    };
    // Each line is placed under Main and read with a default of 99. ffffffff is -1 by two's
    // complement, and " 7 " is trimmed. 99999999999 does not fit in qint32. hex(4) bytes are
    // little-endian: 2a,00,00,00 is 0x2a, which is 42.
    const Case cases[] = {
        {"\"V\"=dword:00000078", 120},
        {"\"V\"=dword:ffffffff", -1},
        {"\"V\"=\"-5\"", -5},
        {"\"V\"=\" 7 \"", 7},
        {"\"V\"=\"seven\"", 99},      // not a number: the default
        {"\"V\"=\"\"", 99},
        {"\"V\"=\"99999999999\"", 99}, // out of range: the default
        {"\"V\"=hex(4):2a,00,00,00", 42},
        {"\"Other\"=dword:00000001", 99}, // absent: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        // The file is rewritten and a fresh object loads it, so nothing carries over from the
        // previous case.
        WriteFile("Windows Registry Editor Version 5.00\n\n" + MainKeyLine + c.Line + "\n");
        TRegistrySettings settings(FileName());
        settings.Load();
        // The result is not checked, because every case's file already holds the Main key.
        settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        EXPECT_EQ(settings.ReadInteger(QStringLiteral("Main"), QStringLiteral("V"), 99), c.Expected);
    }
}

TEST_F(RegistrySettingsTest, ValueOfAnotherTypeRaisesAndIsKeptOnSave)
{
    // hex: and hex(2) are neither dword nor string forms, so their type is Other.
    WriteFile("Windows Registry Editor Version 5.00\n\n" + MainKeyLine
        + "\"Left\"=hex:01,02\n"
          "\"Path\"=hex(2):25,00,48,00,00,00\n");
    TRegistrySettings settings(FileName());
    settings.Load();
    settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
    EXPECT_EQ(settings.GetDataType(QStringLiteral("Main"), QStringLiteral("Left")), TRegDataType::Other);
    EXPECT_EQ(settings.GetDataType(QStringLiteral("Main"), QStringLiteral("Path")), TRegDataType::Other);
    // try and catch are used instead of EXPECT_THROW so the message can be checked for the value's
    // name.
    try {
        settings.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), 70);
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Left"))) << e.Message().toStdString();
    }
    EXPECT_THROW(settings.ReadString(QStringLiteral("Main"), QStringLiteral("Path"), QString()), ERegistryException);
    // A string where a string is read, an integer where a string is read.
    settings.WriteInteger(QStringLiteral("Main"), QStringLiteral("User"), 5);
    EXPECT_THROW(settings.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QString()), ERegistryException);

    // Values of type Other are written back in their original text, byte for byte.
    settings.Save();
    const QByteArray text = ReadFile(FileName());
    EXPECT_TRUE(text.contains("\"Left\"=hex:01,02\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"Path\"=hex(2):25,00,48,00,00,00\n")) << text.constData();
}

TEST_F(RegistrySettingsTest, UnknownKeysValuesAndLongHexSurviveAWrite)
{
    // A key of another program, holding a default value ("@") and a hex value wrapped with a
    // trailing backslash and a two-space indent. The output must contain these lines unchanged, so
    // the writer wraps long hex the same way.
    const QByteArray foreign =
        "[HKEY_CURRENT_USER\\Software\\Other Program]\n"
        "@=\"default value\"\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
        "  16,17,18,19\n";
    // A UTF-8 byte order mark, CRLF line endings and a comment line are all accepted by Load.
    WriteFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
        "; a comment\r\n"
        + MainKeyLine + "\"Unused\"=dword:00000005\r\n\r\n" + foreign);
    TRegistrySettings settings(FileName());
    settings.Load();
    // A leading backslash makes the path absolute, counted from the HKEY_CURRENT_USER root.
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Other Program"), false));
    // An empty value name reads the "@" default value.
    EXPECT_EQ(settings.ReadString(QString()), QStringLiteral("default value"));
    settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
    settings.WriteString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("bob"));
    settings.Save();

    const QByteArray text = ReadFile(FileName());
    // The new value is appended after the existing one in the same key, and the CRLF input comes
    // back with LF endings.
    EXPECT_TRUE(text.contains(MainKeyLine + "\"Unused\"=dword:00000005\n\"User\"=\"bob\"\n")) << text.constData();
    EXPECT_TRUE(text.contains(foreign)) << text.constData();
}

TEST_F(RegistrySettingsTest, StringsThatCannotStandOnOneLineRoundTripAsHex)
{
    // LF, CR and non-ASCII characters cannot sit inside a quoted one-line string.
    const QString awkward = QStringLiteral("line one\nline two\r\u00e4\u20ac");
    TRegistrySettings settings(FileName());
    // No Load is called: the tree starts empty and no file exists yet.
    settings.OpenKey(QStringLiteral("\\Software\\Test"), true);
    // With a single name, WriteString writes into the currently open key.
    settings.WriteString(QStringLiteral("Text"), awkward);
    settings.Save();
    // hex(1) holds UTF-16LE code units as comma-separated bytes: "l" is 6c,00 and "i" is 69,00.
    EXPECT_TRUE(ReadFile(FileName()).contains("\"Text\"=hex(1):6c,00,69,00")) << ReadFile(FileName()).constData();

    TRegistrySettings again(FileName());
    again.Load();
    again.OpenKey(QStringLiteral("\\Software\\Test"), false);
    // A hex(1) value counts as a String, and its text decodes back exactly.
    EXPECT_EQ(again.GetDataType(QStringLiteral("Text")), TRegDataType::String);
    EXPECT_EQ(again.ReadString(QStringLiteral("Text")), awkward);
}

TEST_F(RegistrySettingsTest, DamagedFileIsReportedOnceKeptAsideAndDefaultsUsed)
{
    struct Case {
        const char* What;
        QByteArray Text;
    };
    const QByteArray header = "Windows Registry Editor Version 5.00\n\n";
    // Each text breaks the format in one way. A dword has more than eight digits; a "[-"
    // key-deletion line is refused; the bytes are not valid UTF-8; the file stops in the middle of
    // a name.
    const Case cases[] = {
        {"no header", MainKeyLine + "\"User\"=\"alice\"\n"},
        {"empty file", ""},
        {"value before the first key", header + "\"User\"=\"alice\"\n"},
        {"unclosed string", header + MainKeyLine + "\"User\"=\"alice\n"},
        {"dword too long", header + MainKeyLine + "\"Left\"=dword:123456789\n"},
        {"dword not hex", header + MainKeyLine + "\"Left\"=dword:12g\n"},
        {"unknown data form", header + MainKeyLine + "\"Left\"=70\n"},
        {"bad hex byte", header + MainKeyLine + "\"B\"=hex:01,zz\n"},
        {"hex continued past the end", header + MainKeyLine + "\"B\"=hex:01,\\\n"},
        {"key line not closed", header + "[HKEY_CURRENT_USER\\Software\n"},
        {"key deletion", header + "[-HKEY_CURRENT_USER\\Software]\n"},
        {"not UTF-8", header + MainKeyLine + "\"User\"=\"\xff\xfe\xfd\"\n"},
        {"half-written file", header + MainKeyLine + "\"Us"},
        // "n"="<a lone low surrogate>" in a UTF-16 file.
        {"lone surrogate in UTF-16", QByteArray("\xff\xfe") + QByteArray::fromHex(
             "570069006e0064006f0077007300200052006500670069007300740072007900200045006400690074006f0072"
             "002000560065007200730069006f006e00200035002e00300030000a000a005b0048004b00450059005f00430055"
             "005200520045004e0054005f0055005300450052005c0041005d000a0022006e0022003d002200dfdc22000a00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The folder is emptied before each case, so the single-file count below sees only this
        // case's damaged copy.
        for (const QString& name : FilesInFolder())
            QFile::remove(Dir.filePath(QStringLiteral("Quillet/") + name));
        WriteFile(c.Text);

        TRegistrySettings settings(FileName());
        try {
            // Load throws ERegistryFileDamaged, and its message names both the file and its
            // ".damaged-" copy.
            settings.Load();
            ADD_FAILURE() << "no exception";
        } catch (const ERegistryFileDamaged& e) {
            EXPECT_TRUE(e.Message().contains(FileName())) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral(".damaged-"))) << e.Message().toStdString();
        }
        // Defaults: nothing was taken from the damaged file.
        settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        // Nothing from the damaged file was loaded, so the default comes back.
        EXPECT_EQ(settings.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("default")),
            QStringLiteral("default"));
        // Kept aside byte for byte.
        const QStringList files = FilesInFolder();
        // Only one file remains and the original name is gone, so the damaged file was renamed,
        // not copied.
        ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(files.first().startsWith(QStringLiteral("BrenikAlerts.reg.damaged-")));
        // The copy holds the original bytes exactly, even in the empty-file case.
        EXPECT_EQ(ReadFile(Dir.filePath(QStringLiteral("Quillet/") + files.first())), c.Text);

        // Reported once: the next start finds no file; saving writes a fresh
        // one beside the damaged copy.
        TRegistrySettings next(FileName());
        // The original name no longer exists, so a second start loads an empty tree without an
        // error.
        EXPECT_NO_THROW(next.Load());
        // The object whose Load failed can still be written to and saved. Save creates a new file
        // next to the damaged copy, making two files.
        settings.WriteString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("carol"));
        settings.Save();
        EXPECT_EQ(FilesInFolder().size(), 2);
        EXPECT_TRUE(ReadFile(FileName()).contains("\"User\"=\"carol\""));
    }
}

TEST_F(RegistrySettingsTest, SavingLeavesNoTemporaryFilesAndFailsCleanly)
{
    TRegistrySettings settings(FileName());
    settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
    // After three saves in a row, only the final file remains, and it holds the last value, 2.
    for (int i = 0; i < 3; ++i) {
        settings.WriteInteger(QStringLiteral("Main"), QStringLiteral("Left"), i);
        settings.Save();
    }
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("BrenikAlerts.reg")});
    EXPECT_TRUE(ReadFile(FileName()).contains("\"Left\"=dword:00000002"));

    // A folder where the file should be: Save raises and leaves nothing behind.
    const QString blocked = Dir.filePath(QStringLiteral("Blocked/BrenikAlerts.reg"));
    // mkpath makes a directory at the very path the file should have.
    ASSERT_TRUE(QDir().mkpath(blocked));
    TRegistrySettings failing(blocked);
    failing.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
    failing.WriteInteger(QStringLiteral("Main"), QStringLiteral("Left"), 1);
    // Save throws, and the Blocked folder holds no files. The directory itself is not listed under
    // QDir::Files.
    EXPECT_THROW(failing.Save(), ERegistryException);
    EXPECT_EQ(QDir(Dir.filePath(QStringLiteral("Blocked"))).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(RegistrySettingsTest, UnreadableFileIsNeverOverwritten)
{
    // A folder in the file's place cannot be read; the settings must then
    // refuse to be saved rather than replace it.
    ASSERT_TRUE(QDir().mkpath(FileName()));
    TRegistrySettings settings(FileName());
    // A directory cannot be read as the file, so Load throws. Save then throws too, and the
    // directory is left in place.
    EXPECT_THROW(settings.Load(), ERegistryException);
    settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
    EXPECT_THROW(settings.Save(), ERegistryException);
    EXPECT_TRUE(QFileInfo(FileName()).isDir());
}

TEST_F(RegistrySettingsTest, KeyNavigationAndUtf16File)
{
    const QString text = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Window1]\r\n"
        "\"Visible\"=\"1\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Window2]\r\n"
        "\"Visible\"=\"0\"\r\n");
    // FF FE marks UTF-16LE, and each code unit is written low byte first. All the characters here
    // are ASCII, so every high byte is zero.
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    WriteFile(bytes);
    TRegistrySettings settings(FileName());
    settings.Load();
    // Software\Quillet has no line of its own, but it exists as a parent of the keys that do.
    EXPECT_TRUE(settings.KeyExists(QStringLiteral("\\Software\\Quillet")));
    EXPECT_FALSE(settings.KeyExists(QStringLiteral("\\Software\\Nobody")));
    EXPECT_FALSE(settings.OpenKey(QStringLiteral("\\Software\\Nobody"), false));
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Quillet"), false));
    // A path without a leading backslash is taken from the currently open key.
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("Brenik Alerts"), false)); // relative
    // CurrentPath starts with the root's name and has no leading backslash.
    EXPECT_EQ(settings.CurrentPath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts"));
    // Without an argument, GetKeyNames lists the subkeys of the current key, here in the order the
    // file gives them.
    EXPECT_EQ(settings.GetKeyNames(), (QStringList{QStringLiteral("Window1"), QStringLiteral("Window2")}));
    // The value is the quoted string "1", and it is parsed as an integer.
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Window1"), QStringLiteral("Visible"), 0), 1);
    // Key names match without regard to case.
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("window2"), false));
    EXPECT_EQ(settings.GetValueNames(), QStringList{QStringLiteral("Visible")});
    // Value names match without regard to case, and true means a value was removed.
    EXPECT_TRUE(settings.DeleteValue(QStringLiteral("VISIBLE")));
    EXPECT_FALSE(settings.ValueExists(QStringLiteral("Visible")));
    // CloseKey returns to the root, so the path is just the root's name.
    settings.CloseKey();
    EXPECT_EQ(settings.CurrentPath(), QStringLiteral("HKEY_CURRENT_USER"));
}

TEST(RegistrySettingsFileName, FollowsXdgConfigHome)
{
    // qgetenv returns a null array for an unset variable, which lets the end of the test tell
    // unset apart from empty.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/some-config");
    // An absolute XDG_CONFIG_HOME is used as given, with the subfolder and file name added.
    EXPECT_EQ(TRegistrySettings::DefaultFileName(), QStringLiteral("/tmp/some-config/Quillet/BrenikAlerts.reg"));
    // The default constructor uses DefaultFileName.
    EXPECT_EQ(TRegistrySettings().FileName(), QStringLiteral("/tmp/some-config/Quillet/BrenikAlerts.reg"));
    // A relative value is ignored, as the XDG base directory spec requires, and the path falls
    // back to ~/.config.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(TRegistrySettings::DefaultFileName(), QDir::homePath() + QStringLiteral("/.config/Quillet/BrenikAlerts.reg"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TRegistrySettings::DefaultFileName(), QDir::homePath() + QStringLiteral("/.config/Quillet/BrenikAlerts.reg"));
    // If the variable was unset at the start, it stays unset after the earlier qunsetenv.
    if (!saved.isNull())
        qputenv("XDG_CONFIG_HOME", saved);
}

// A FIFO would block the window's thread for ever, a device could feed it
// without end: neither is opened for reading, and neither is renamed or
// overwritten.
TEST_F(RegistrySettingsTest, OnlyARegularFileIsRead)
{
    // Only the folder is made; each case then puts a FIFO or a symlink at the file's path.
    ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("Quillet"))));
    struct Case {
        const char* What;
        std::function<bool()> Make;
    };
    // encodeName gives the local 8-bit form that the POSIX mkfifo call needs.
    const QByteArray path = QFile::encodeName(FileName());
    const Case cases[] = {
        {"FIFO", [&] { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"link to an endless device", [&] { return QFile::link(QStringLiteral("/dev/zero"), FileName()); }},
        {"link to an empty device", [&] { return QFile::link(QStringLiteral("/dev/null"), FileName()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(FileName());
        ASSERT_TRUE(c.Make());
        TRegistrySettings settings(FileName());
        // The damaged-file handler comes first, so it is matched before the general handler. Being
        // reported as damaged would rename the file, so here it counts as a failure.
        try {
            settings.Load();
            ADD_FAILURE() << "no exception";
        } catch (const ERegistryFileDamaged& e) {
            ADD_FAILURE() << "taken for a damaged file: " << e.Message().toStdString();
        } catch (const ERegistryException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("not a regular file"))) << e.Message().toStdString();
        }
        settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        EXPECT_EQ(settings.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("default")),
            QStringLiteral("default"));
        // Save refuses too, so the special file is neither replaced nor renamed.
        EXPECT_THROW(settings.Save(), ERegistryException);
        // Nothing written beside it, nothing renamed.
        EXPECT_EQ(FilesInFolder(), QFileInfo(FileName()).isSymLink() ? QStringList{QStringLiteral("BrenikAlerts.reg")} : QStringList());
        EXPECT_TRUE(QFileInfo(FileName()).exists() || QFileInfo(FileName()).isSymLink());
    }
    QFile::remove(FileName());
}

// The file size alone decides: at most MaxFileSize bytes loads, and even one byte more is set
// aside, although every line is valid.
TEST_F(RegistrySettingsTest, AFileOverTheCapIsDamagedWhateverItHolds)
{
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n" + MainKeyLine + "\"User\"=\"alice\"\n";
    struct Case {
        qint64 Size;
        bool Damaged;
    };
    const Case cases[] = {
        {TRegistrySettings::MaxFileSize, false},
        {TRegistrySettings::MaxFileSize + 1, true},
        {3 * TRegistrySettings::MaxFileSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        for (const QString& name : FilesInFolder())
            QFile::remove(Dir.filePath(QStringLiteral("Quillet/") + name));
        QByteArray text = head;
        // A 100-byte comment line: a semicolon, 98 x's and a newline.
        const QByteArray comment = ";" + QByteArray(98, 'x') + "\n";
        // Whole comment lines are added while they fit. A last line of r-1 semicolons plus a
        // newline then fills the r bytes left, which number from 1 to 100. For example, 40 bytes
        // left become 39 semicolons and a newline.
        while (text.size() + comment.size() <= c.Size)
            text += comment;
        text += QByteArray(c.Size - text.size() - 1, ';') + "\n";
        ASSERT_EQ(text.size(), c.Size);
        WriteFile(text);
        TRegistrySettings settings(FileName());
        if (c.Damaged) {
            EXPECT_THROW(settings.Load(), ERegistryFileDamaged);
            const QStringList files = FilesInFolder();
            ASSERT_EQ(files.size(), 1);
            EXPECT_TRUE(files.first().startsWith(QStringLiteral("BrenikAlerts.reg.damaged-")));
        } else {
            EXPECT_NO_THROW(settings.Load());
        }
        settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        // Only a file within the cap keeps its "alice".
        EXPECT_EQ(settings.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("default")),
            c.Damaged ? QStringLiteral("default") : QStringLiteral("alice"));
    }
}

// What Save writes, Load reads: settings larger than the cap are not written
// (the next start would set the whole file aside), and the file keeps what
// it held. Up to the cap they are.
TEST_F(RegistrySettingsTest, SettingsLargerThanTheCapAreNotWrittenOverTheFile)
{
    WriteFile("Windows Registry Editor Version 5.00\n\n" + MainKeyLine + "\"User\"=\"alice\"\n");
    const QByteArray before = ReadFile(FileName());
    // Each call loads the file into a fresh object and adds a HideSymbols value made of Size
    // letters, so one case's object never affects the next.
    const auto withList = [this](qsizetype Size) {
        auto settings = std::make_unique<TRegistrySettings>(FileName());
        settings->Load();
        settings->OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        settings->WriteString(QStringLiteral("Window1"), QStringLiteral("HideSymbols"), QString(Size, QLatin1Char('A')));
        return settings;
    };
    // room is the number of letters that still fit: the cap minus the rendered size with an empty
    // value. Each 'A' adds one byte, so room letters bring the text to exactly MaxFileSize. For
    // example, a 1000-byte cap and a 120-byte empty render give a room of 880.
    const qsizetype room = TRegistrySettings::MaxFileSize - withList(0)->FileText().size();
    // The oversized save is tried first, while the file still holds its original text, which it
    // must keep.
    for (const qsizetype size : {room + 1, room}) {
        SCOPED_TRACE(size);
        const auto settings = withList(size);
        if (size > room) {
            // Save throws, and the file on disk is unchanged.
            EXPECT_THROW(settings->Save(), ERegistryException);
            EXPECT_EQ(ReadFile(FileName()), before);
        } else {
            ASSERT_NO_THROW(settings->Save());
            // The saved file is exactly at the cap, and the Load below accepts it, matching the
            // at-the-cap case of the previous test.
            EXPECT_EQ(ReadFile(FileName()).size(), TRegistrySettings::MaxFileSize);
        }
        TRegistrySettings again(FileName());
        ASSERT_NO_THROW(again.Load());
        again.OpenKey(QString::fromLatin1(BrenikRegistryKey), false);
        EXPECT_EQ(again.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QString()), QStringLiteral("alice"));
        // After the refused save the value is absent, so the empty default has length 0.
        EXPECT_EQ(again.ReadString(QStringLiteral("Window1"), QStringLiteral("HideSymbols"), QString()).size(), size > room ? 0 : size);
    }
}

TEST_F(RegistrySettingsTest, ManyKeysAndValuesAreFoundWithoutRegardToCase)
{
    // Tens of thousands of keys, thousands of values in one key, and repeats
    // in other letter case: what once took minutes to load.
    constexpr int Count = 30000;
    constexpr int ValueCount = 8000;
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < Count; ++i)
        text += "[HKEY_CURRENT_USER\\K" + QByteArray::number(i) + "]\n";
    for (int i = 0; i < Count; i += 1000)
        text += "[hkey_current_user\\k" + QByteArray::number(i) + "]\n\"v\"=\"again\"\n";
    text += "[HKEY_CURRENT_USER\\Values]\n";
    for (int i = 0; i < ValueCount; ++i)
        text += "\"N" + QByteArray::number(i) + "\"=dword:" + QByteArray::number(i, 16) + "\n";
    // Every thousandth value name appears again in lower case as a string, and the later data
    // replaces the dword.
    for (int i = 0; i < ValueCount; i += 1000)
        text += "\"n" + QByteArray::number(i) + "\"=\"again\"\n";
    // Trailing blanks are part of a key's name.
    text += "[HKEY_CURRENT_USER\\Blank ]\n\"V\"=\"with\"\n[HKEY_CURRENT_USER\\Blank]\n\"V\"=\"without\"\n";
    // The text stays under the cap, so Load does not set it aside.
    ASSERT_LT(text.size(), TRegistrySettings::MaxFileSize);
    WriteFile(text);
    TRegistrySettings settings(FileName());
    ASSERT_NO_THROW(settings.Load());
    // K0 to K29999, Values, "Blank " and "Blank": the lower-case repeats add no keys.
    EXPECT_EQ(settings.GetKeyNames(QStringLiteral("\\")).size(), Count + 3);
    // 1000 is one of the repeated names; 1, 999 and 7999 are not.
    for (int i : {1, 999, 1000, 7999}) {
        SCOPED_TRACE(i);
        const QString name = QStringLiteral("n%1").arg(i);
        if (i % 1000 == 0) {
            // The file names the value "v" and the read asks for "V", so both key and value names
            // match without regard to case.
            EXPECT_EQ(settings.ReadString(QStringLiteral("\\k%1").arg(i), QStringLiteral("V"), QString()), QStringLiteral("again"));
            EXPECT_EQ(settings.ReadString(QStringLiteral("\\VALUES"), name, QString()), QStringLiteral("again"));
        } else {
            EXPECT_TRUE(settings.KeyExists(QStringLiteral("\\k%1").arg(i)));
            EXPECT_EQ(settings.ReadInteger(QStringLiteral("\\VALUES"), name, -1), i);
        }
    }
    // No key is open, so the relative path is taken from the root.
    EXPECT_EQ(settings.ReadString(QStringLiteral("Blank "), QStringLiteral("V"), QString()), QStringLiteral("with"));
    EXPECT_EQ(settings.ReadString(QStringLiteral("blank"), QStringLiteral("V"), QString()), QStringLiteral("without"));
    // The first spelling stays, the later data wins, and both survive a save.
    const QByteArray saved = settings.FileText();
    EXPECT_TRUE(saved.contains("[HKEY_CURRENT_USER\\K1000]\n\"v\"=\"again\"\n"));
    EXPECT_TRUE(saved.contains("\"N1000\"=\"again\"\n"));
    EXPECT_TRUE(saved.contains("[HKEY_CURRENT_USER\\Blank ]\n"));
    // Deleting keeps the index right.
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Values"), false));
    // Once n5 is removed, n6 and N7999 are still found, so the lookup stays right after a
    // deletion.
    EXPECT_TRUE(settings.DeleteValue(QStringLiteral("n5")));
    EXPECT_FALSE(settings.ValueExists(QStringLiteral("N5")));
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("n6")), 6);
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("N7999")), 7999);
}

// A parent spelled two ways in two keys keeps its first spelling, so saving
// (keys in tree order) and loading again gives the same names: the order of
// the keys in the file must not decide how a name reads back.
TEST_F(RegistrySettingsTest, AParentSpelledTwoWaysReadsBackTheSame)
{
    // The same parent is spelled "Software" in one key and "SOFTWARE" in the other.
    WriteFile("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillet\\Main]\n\"Left\"=dword:00000046\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Archive\\Main]\n\"Left\"=dword:00000001\n");
    // Lists every path two levels below the root, such as Software\Quillet.
    const auto names = [](TRegistrySettings& Settings) {
        QStringList all;
        for (const QString& top : Settings.GetKeyNames(QStringLiteral("\\")))
            for (const QString& below : Settings.GetKeyNames(QLatin1Char('\\') + top))
                all << top + QLatin1Char('\\') + below;
        return all;
    };
    TRegistrySettings first(FileName());
    first.Load();
    // The first spelling read wins, and the children come in file order.
    EXPECT_EQ(names(first), (QStringList{QStringLiteral("Software\\Quillet"), QStringLiteral("Software\\Archive")}));
    first.Save();
    // Save writes the Archive key under the kept spelling, Software.
    EXPECT_TRUE(ReadFile(FileName()).contains("[HKEY_CURRENT_USER\\Software\\Archive\\Main]"));
    TRegistrySettings again(FileName());
    again.Load();
    // After the reload the children come in the order Save wrote them, but every spelling is the
    // same and the rendered text matches.
    EXPECT_EQ(names(again), (QStringList{QStringLiteral("Software\\Archive"), QStringLiteral("Software\\Quillet")}));
    EXPECT_EQ(again.FileText(), first.FileText());
}
