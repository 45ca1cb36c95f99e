// The Debian package as `make deb` builds it: what it holds, what it depends on, and that it
// installs, removes and purges cleanly, in a folder of the test's own (never the machine).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PackagingSupport.h"

namespace {

// The path as installed; the tests put the unpacked tree or the installation root in front of it.
const char* kProgram = "/usr/bin/corvane-log-viewer";

// Every file the package must hold. The icon theme's sizes are those a desktop asks for.
const char* kFiles[] = {
    "/usr/bin/corvane-log-viewer",
    "/usr/bin/corvane-trap-send",
    "/usr/share/applications/net.mossgrave.CorvaneLogViewer.desktop",
    "/usr/share/metainfo/net.mossgrave.CorvaneLogViewer.metainfo.xml",
    "/usr/share/icons/hicolor/16x16/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/22x22/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/24x24/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/32x32/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/48x48/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/256x256/apps/corvane-log-viewer.png",
    "/usr/share/icons/hicolor/scalable/apps/corvane-log-viewer.svg",
    "/usr/share/man/man1/corvane-log-viewer.1.gz",
    "/usr/share/man/man1/corvane-trap-send.1.gz",
    "/usr/lib/systemd/system/corvane-log-viewer.service",
    "/usr/lib/systemd/user/corvane-log-viewer.service",
};

// The package's files in /etc, its configuration files.
const char* kConfigurationFiles[] = {
    "/etc/lnav/formats/corvane/corvane_log.json",
    "/etc/logrotate.d/corvane-log-viewer",
};

class PackageTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on both paths
    // having been set from a package that was built.
    void SetUp() override
    {
        const Package& package = BuiltPackage();
        ASSERT_FALSE(package.path.empty()) << package.error;
        fPath = package.path;
        fTree = package.tree;
    }

    // The .deb file itself, as handed to dpkg-deb, dpkg and apt-get.
    std::string fPath;
    // The folder holding the package's unpacked content, from which the programs are run without
    // being installed.
    std::string fTree;
};

// "-rwxr-xr-x root/root 472688 2026-12-22 06:08 ./usr/bin/corvane-log-viewer" -> path, mode.
std::vector<std::pair<std::string, std::string>> Listing(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The match starts at the space, so skipping two characters drops it and the dot, leaving
        // "/usr/bin/corvane-log-viewer". Folders keep their closing slash, as in "/etc/". Lines
        // without such a path are left out.
        const size_t path = line.find(" ./");
        if (path != std::string::npos)
            entries.emplace_back(line.substr(path + 2), line.substr(0, line.find(' ')));
    }
    return entries;
}

// The package names of a Depends line, without their versions.
std::set<std::string> PackageNames(const std::string& depends)
{
    // "libc6 (>= 2.0), python3:any | python3-minimal" gives "libc6" and "python3". Reading one
    // word drops the leading space and the version, and cutting at the colon drops the
    // architecture qualifier.
    std::set<std::string> names;
    std::istringstream items(depends);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Of alternatives, only the first is named here.
        std::istringstream words(item.substr(0, item.find('|')));
        std::string name;
        words >> name;
        if (!name.empty())
            names.insert(name.substr(0, name.find(':')));
    }
    return names;
}

// Width and height of a PNG file, from its header; 0, 0 when it is not one.
std::pair<int, int> PngSize(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // Width and height end at byte 24, so a shorter file cannot be measured. The letters "PNG"
    // follow one leading byte.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    // PNG stores numbers with the highest byte first: 0, 0, 1, 0 is 256. The casts keep bytes of
    // 128 and above from turning negative and spoiling the other bits.
    auto number = [&bytes](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    return {number(16), number(20)};
}

// An empty package database under root, as dpkg --root wants it.
bool MakeDatabase(const std::string& root)
{
    std::error_code error;
    for (const char* folder : {"info", "updates", "triggers"})
        std::filesystem::create_directories(root + "/var/lib/dpkg/" + folder, error);
    // Opening the stream creates the file. An empty status file tells dpkg that no package is
    // installed.
    std::ofstream(root + "/var/lib/dpkg/status");
    std::ofstream(root + "/var/lib/dpkg/available");
    return !error;
}

// Everything under root but dpkg's own database.
std::vector<std::string> FilesOutsideDatabase(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Cutting off the root leaves the path as it would be on an installed system, comparable
        // with kFiles and the lists in the tests.
        const std::string path = entry.path().string().substr(root.size());
        // is_directory follows links, so is_symlink is asked first and a link to a folder is
        // listed as an entry. Real folders are not listed, so empty ones left behind go unnoticed.
        if (path.rfind("/var/lib/dpkg", 0) != 0 && (entry.is_symlink() || !entry.is_directory()))
            files.push_back(path);
    }
    return files;
}

// A dpkg status file (stanzas parted by empty lines) without the stanza of that package.
std::string WithoutPackage(const std::string& status, const std::string& package)
{
    std::string kept;
    size_t start = 0;
    while (start < status.size()) {
        size_t end = status.find("\n\n", start);
        end = end == std::string::npos ? status.size() : end + 2;
        const std::string stanza = status.substr(start, end - start);
        if (stanza.rfind("Package: " + package + "\n", 0) != 0)
            kept += stanza;
        start = end;
    }
    return kept;
}

} // namespace

TEST_F(PackageTest, HoldsEveryFileAtItsPlace)
{
    const Outcome contents = RunCommand({"dpkg-deb", "-c", fPath});
    ASSERT_EQ(contents.status, 0) << contents.errors;
    const auto entries = Listing(contents.output);
    for (const char* file : kFiles) {
        bool found = false;
        for (const auto& [path, mode] : entries) {
            if (path != file)
                continue;
            found = true;
            const bool program = path.rfind("/usr/bin/", 0) == 0;
            EXPECT_EQ(mode, program ? "-rwxr-xr-x" : "-rw-r--r--") << path;
        }
        EXPECT_TRUE(found) << file << " is not in the package:\n" << contents.output;
    }
    // Every file is owned by root, and all are under /usr but lnav's format and the log's
    // rotation, which lnav and logrotate look for in /etc: nothing in /etc enables a unit.
    std::istringstream lines(contents.output);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    for (const auto& [path, mode] : entries) {
        bool towardsConfiguration = false;
        for (const char* file : kConfigurationFiles) {
            towardsConfiguration = towardsConfiguration ||
                                   (path.back() == '/' && std::string(file).rfind(path, 0) == 0) ||
                                   path == file;
        }
        EXPECT_TRUE(path.rfind("/usr/", 0) == 0 || towardsConfiguration) << path;
    }
    const Outcome control = RunCommand({"dpkg-deb", "--info", fPath, "conffiles"});
    EXPECT_EQ(control.output,
              std::string(kConfigurationFiles[0]) + "\n" + kConfigurationFiles[1] + "\n")
        << control.errors;
}

// make install under a prefix of its own writes nothing outside it, lnav's format and the log's
// rotation in the prefix's etc.
TEST(InstallTest, WritesOnlyUnderItsPrefix)
{
    const Installed& installed = InstalledTree();
    ASSERT_FALSE(installed.prefix.empty()) << installed.error;
    int files = 0;
    for (const std::string& line : SplitLines(installed.report)) {
        const size_t path = line.find(": /");
        if (line.rfind("-- Installing", 0) != 0 && line.rfind("-- Up-to-date", 0) != 0)
            continue;
        files++;
        EXPECT_EQ(line.compare(path + 2, installed.prefix.size() + 1, installed.prefix + "/"), 0)
            << line;
    }
    EXPECT_GE(files, static_cast<int>(std::size(kFiles))) << installed.report;
    for (const char* file : kConfigurationFiles)
        EXPECT_TRUE(std::filesystem::is_regular_file(installed.prefix + file)) << file;
}

TEST_F(PackageTest, ControlNamesThePackageOfEveryLibraryTheProgramLinks)
{
    const Outcome info = RunCommand({"dpkg-deb", "--info", fPath});
    ASSERT_EQ(info.status, 0) << info.errors;
    EXPECT_EQ(FieldValues(info.output, "Package"), std::vector<std::string>{"corvane-log-viewer"});
    EXPECT_EQ(FieldValues(info.output, "Version"), std::vector<std::string>{PROJECT_VERSION});
    const std::vector<std::string> depends = FieldValues(info.output, "Depends");
    ASSERT_EQ(depends.size(), 1u) << info.output;
    const std::set<std::string> named = PackageNames(depends[0]);

    // The libraries the packaged program and simulator load, each found in the package that
    // the build machine has it from.
    for (const char* program : {kProgram, "/usr/bin/corvane-trap-send"}) {
        const Outcome needed = RunCommand({"readelf", "-d", fTree + program});
        ASSERT_EQ(needed.status, 0) << needed.errors;
        std::istringstream lines(needed.output);
        std::string line;
        int libraries = 0;
        while (std::getline(lines, line)) {
            const size_t open = line.find("Shared library: [");
            if (open == std::string::npos)
                continue;
            const std::string soname = line.substr(open + 17, line.find(']') - open - 17);
            libraries++;
            const Outcome owner = RunCommand({"dpkg", "-S", "*/" + soname});
            ASSERT_EQ(owner.status, 0) << soname << ": " << owner.errors;
            std::set<std::string> owners;
            std::istringstream owned(owner.output);
            std::string entry;
            while (std::getline(owned, entry))
                owners.insert(entry.substr(0, entry.find_first_of(":,")));
            bool covered = false;
            for (const std::string& name : owners)
                covered = covered || named.count(name) != 0;
            EXPECT_TRUE(covered) << program << " links " << soname << " (from " << *owners.begin()
                                 << "), not in: " << depends[0];
        }
        EXPECT_GT(libraries, 0) << needed.output;
    }
    // The libraries of the program itself, by their Debian names.
    for (const char* name : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6"})
        EXPECT_EQ(named.count(name), 1u) << name << " missing in: " << depends[0];

    // apt would find every dependency on this machine (it has them to build the program). It
    // is asked as if the package were not installed here, whatever this machine has: of the
    // machine's own list of installed packages it sees a copy without the package.
    TestFolder folder;
    const std::string status = folder / "status";
    WriteFile(status, WithoutPackage(ReadFile("/var/lib/dpkg/status"), "corvane-log-viewer"));
    const Outcome apt =
        RunCommand({"apt-get", "--simulate", "--no-install-recommends", "-o", "Debug::NoLocking=1",
                    "-o", "Dir::State::status=" + status, "install", fPath});
    EXPECT_EQ(apt.status, 0) << apt.output << apt.errors;
    EXPECT_NE(apt.output.find("Inst corvane-log-viewer"), std::string::npos) << apt.output;
}

TEST_F(PackageTest, UnpackedProgramsRunAndTheirDataIsValid)
{
    ASSERT_FALSE(fTree.empty());
    const Outcome version = RunCommand({fTree + kProgram, "--version"});
    EXPECT_EQ(version.status, 0) << version.errors;
    EXPECT_EQ(version.output, std::string("Corvane Log Viewer ") + PROJECT_VERSION + "\n");
    const Outcome help = RunCommand({fTree + "/usr/bin/corvane-trap-send", "--help"});
    EXPECT_EQ(help.status, 0) << help.errors;

    const std::string desktop =
        fTree + "/usr/share/applications/net.mossgrave.CorvaneLogViewer.desktop";
    const Outcome entry = RunCommand({"desktop-file-validate", desktop});
    EXPECT_EQ(entry.status, 0) << entry.output << entry.errors;
    EXPECT_EQ(entry.output + entry.errors, "");
    EXPECT_EQ(FieldValues(ReadFile(desktop), "Icon"),
              std::vector<std::string>{"corvane-log-viewer"});

    const std::string metainfo =
        fTree + "/usr/share/metainfo/net.mossgrave.CorvaneLogViewer.metainfo.xml";
    const Outcome metadata =
        RunCommand({"appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", metainfo});
    EXPECT_EQ(metadata.status, 0) << metadata.output << metadata.errors;
    // The one note left is the id's capital letters, kept since the desktop entry, the window
    // class and the installed files are named by it.
    std::vector<std::string> notes;
    for (const std::string& line : SplitLines(metadata.output)) {
        if (line.size() > 3 && line[1] == ':' && line[2] == ' ')
            notes.push_back(line.substr(0, line.find(' ', line.find(' ', 3) + 1)));
    }
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "P: net.mossgrave.CorvaneLogViewer:7: cid-contains-uppercase-letter"}))
        << metadata.output;

    for (int size : {16, 22, 24, 32, 48, 256}) {
        const std::string icon = fTree + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/corvane-log-viewer.png";
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
}

TEST_F(PackageTest, MetainfoShowsTheProjectsPicturesAndThisRelease)
{
    const std::string text =
        ReadFile(fTree + "/usr/share/metainfo/net.mossgrave.CorvaneLogViewer.metainfo.xml");
    EXPECT_NE(text.find(std::string("<release version=\"") + PROJECT_VERSION + "\" date=\"" +
                        RELEASE_DATE + "\""),
              std::string::npos)
        << text;

    // Every picture is one of the README's, named by its file and at the size that file has.
    const std::string readme = ReadFile(std::string(SOURCE_DIR) + "/README.md");
    const std::regex image("<image type=\"source\" width=\"([0-9]+)\" height=\"([0-9]+)\">"
                           "https://[^<]*/(docs/[a-z-]+\\.png)</image>");
    int pictures = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), image);
         match != std::sregex_iterator(); ++match) {
        const std::string file = (*match)[3];
        pictures++;
        EXPECT_NE(readme.find("](" + file + ")"), std::string::npos) << file;
        EXPECT_EQ(PngSize(std::string(SOURCE_DIR) + "/" + file),
                  std::make_pair(std::stoi((*match)[1]), std::stoi((*match)[2])))
            << file;
    }
    EXPECT_GE(pictures, 3) << text;
    // The first picture, and only it, is the one a software centre shows first.
    const std::string defaultOne = "<screenshot type=\"default\">";
    const size_t first = text.find(defaultOne);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, text.find("<screenshot>"));
    EXPECT_EQ(text.find("type=\"default\"", first + defaultOne.size()), std::string::npos);
}

TEST_F(PackageTest, PostinstSucceedsWithoutSetcapOrWhenSetcapFails)
{
    TestFolder folder;
    // This extracts the maintainer scripts, so postinst can be run by itself without an
    // installation.
    ASSERT_EQ(RunCommand({"dpkg-deb", "--control", fPath, folder / "control"}).status, 0);
    const std::string bin = folder / "bin";
    std::filesystem::create_directories(bin);
    // A setcap that fails as it does on a file system without extended attributes.
    WriteFile(bin + "/setcap", "#!/bin/sh\necho 'Failed to set capabilities' >&2\nexit 1\n");
    chmod((bin + "/setcap").c_str(), 0755);
    // An empty folder as PATH makes setcap impossible to find, even on a machine that has it.
    const std::string empty = folder / "empty";
    std::filesystem::create_directories(empty);

    struct Case
    {
        const char* name;
        std::string path;
        // Text expected in the script's error output, which tells the two failures apart.
        const char* says;
    };
    const Case kCases[] = {
        {"setcap missing", empty, "setcap is missing"},
        {"setcap failing", bin, "could not give"},
    };
    for (const Case& test : kCases) {
        // The shell is named by its full path because PATH no longer leads to it. dpkg calls the
        // script with "configure" and the version configured before, which is empty on a first
        // installation.
        const Outcome configured =
            RunCommand({"/bin/sh", folder / "control/postinst", "configure", ""},
                       {"PATH=" + test.path, "DPKG_ROOT=" + folder / "root"});
        // A failing postinst would leave the package unconfigured, so a missing capability may
        // only cause a message.
        EXPECT_EQ(configured.status, 0) << test.name << ": " << configured.errors;
        EXPECT_NE(configured.errors.find(test.says), std::string::npos)
            << test.name << ": " << configured.errors;
    }
}

TEST_F(PackageTest, InstallsRemovesAndPurgesInAFolderOfItsOwn)
{
    TestFolder folder;
    const std::string root = folder / "root";
    ASSERT_TRUE(MakeDatabase(root));
    // The scripts run outside a chroot, with DPKG_ROOT naming the root they work on.
    const std::vector<std::string> dpkg{"dpkg",
                                        "--root=" + root,
                                        "--force-script-chrootless",
                                        "--force-not-root",
                                        "--force-depends",
                                        "--log=/dev/null"};
    auto runDpkg = [&dpkg](std::vector<std::string> action) {
        std::vector<std::string> command = dpkg;
        command.insert(command.end(), action.begin(), action.end());
        return RunCommand(command);
    };

    const Outcome install = runDpkg({"--install", fPath});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
    EXPECT_TRUE(std::filesystem::exists(root + kProgram));
    // The postinst gives the program the right to bind port 162 where the file system keeps
    // capabilities (seen on a file of the test's own first).
    const std::string probe = folder / "probe";
    std::ofstream(probe) << "x";
    if (RunCommand({"setcap", "cap_net_bind_service=+ep", probe}).status == 0) {
        const Outcome capability = RunCommand({"getcap", root + kProgram});
        EXPECT_NE(capability.output.find("cap_net_bind_service=ep"), std::string::npos)
            << capability.output << capability.errors << install.errors;
    } else {
        EXPECT_NE(install.errors.find("could not give"), std::string::npos) << install.errors;
    }

    // What the service made for itself while it ran.
    const std::vector<std::string> serviceFiles{
        "/var/lib/private/corvane-log-viewer/traffic.log",
        "/var/cache/private/corvane-log-viewer/fontconfig/cache",
        "/etc/corvane-log-viewer/CorvaneLogSettings",
    };
    for (const std::string& file : serviceFiles) {
        std::filesystem::create_directories(std::filesystem::path(root + file).parent_path());
        WriteFile(root + file, "x\n");
    }
    std::filesystem::create_directory_symlink("private/corvane-log-viewer",
                                              root + "/var/lib/corvane-log-viewer");

    const Outcome remove = runDpkg({"--remove", "corvane-log-viewer"});
    ASSERT_EQ(remove.status, 0) << remove.output << remove.errors;
    std::vector<std::string> left = FilesOutsideDatabase(root);
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = serviceFiles;
    kept.push_back("/var/lib/corvane-log-viewer");
    // dpkg keeps a package's configuration files until it is purged.
    kept.insert(kept.end(), std::begin(kConfigurationFiles), std::end(kConfigurationFiles));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept)
        << "remove keeps the service's files and nothing of the package but its conffile";

    const Outcome purge = runDpkg({"--purge", "corvane-log-viewer"});
    ASSERT_EQ(purge.status, 0) << purge.output << purge.errors;
    EXPECT_EQ(FilesOutsideDatabase(root), std::vector<std::string>{});
    const Outcome status = runDpkg({"--status", "corvane-log-viewer"});
    EXPECT_NE(status.status, 0) << status.output;
}
