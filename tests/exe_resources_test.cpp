// The shipped .exe files as Windows itself reads them: the version and icon
// that Explorer shows, the manifest that UAC and the loader act on, and the
// header flags that the loader reads. Runs in the Windows build tree that
// holds them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct program {
    // Resolved against the current directory, so the tests must be started from the root of the
    // build tree.
    const wchar_t* path; // in the build tree
    const wchar_t* name;
};

const program programs[] = {
    {L"archive_patcher.exe", L"archive_patcher"},
    {L"player\\run_archive_patcher.exe", L"run_archive_patcher"},
    {L"player\\restore_archive.exe", L"restore_archive"},
};

void PrintTo(const program& p, std::ostream* os)
{
    // Each wide character is cut to one char, which keeps the name whole only while it is plain
    // ASCII.
    const std::wstring name = p.name;
    *os << std::string(name.begin(), name.end());
}

std::wstring full_path(const program& p)
{
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(p.path, MAX_PATH, full, nullptr);
    // When the buffer is too small the call returns the size it needs, which is not below
    // MAX_PATH, and on failure 0; both give an empty path here.
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : std::wstring();
}

std::string test_name(const testing::TestParamInfo<program>& p)
{
    const std::wstring name = p.param.name;
    return std::string(name.begin(), name.end());
}

class version_info : public testing::TestWithParam<program> {
  protected:
    void SetUp() override
    {
        const std::wstring path = full_path(GetParam());
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on a
        // filled block.
        ASSERT_GT(size, 0u) << "no version resource";
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    }
    std::wstring text(const std::wstring& name)
    {
        void* value = nullptr;
        UINT length = 0;
        // The strings are filed under a language and a code page in hexadecimal: 0409 is US
        // English and 04b0 is 1200, Unicode. Strings stored under another pair come out as
        // missing.
        const std::wstring key = L"\\StringFileInfo\\040904b0\\" + name;
        if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0)
            return L"(missing)";
        // The value points into block; returning a wstring copies it up to its NUL.
        return static_cast<const wchar_t*>(value);
    }
    std::vector<unsigned char> block;
};

TEST_P(version_info, numbers_are_the_projects_version)
{
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half packs two 16-bit parts: version 1.2.3 gives 0x00010002 here and 0x00030000 in the
    // lower half, whose last part stays 0.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(VERSION_MAJOR << 16 | VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(VERSION_PATCH << 16));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(version_info, strings_name_the_program_and_its_version)
{
    const std::wstring name = GetParam().name;
    // The empty wide literal joins with PROJECT_VERSION and makes the whole wide, so the macro
    // must be a plain string literal.
    EXPECT_EQ(text(L"FileVersion"), L"" PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), L"" PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductName"), L"archive_patcher");
    EXPECT_EQ(text(L"InternalName"), name);
    EXPECT_EQ(text(L"OriginalFilename"), name + L".exe");
    const std::wstring description = text(L"FileDescription");
    EXPECT_TRUE(description.find(L"ru_vek.dat") != std::wstring::npos ||
                description.find(L"ru.png") != std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(programs, version_info, testing::ValuesIn(programs), test_name);

// A module loaded as data only, to read its resources.
class resources : public testing::TestWithParam<program> {
  protected:
    void SetUp() override
    {
        // Mapped as data, the program's code is not run and its imports are not loaded.
        exe = LoadLibraryExW(full_path(GetParam()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(exe, nullptr) << "cannot load";
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has failed, when there may be no module to
        // free.
        if (exe != nullptr)
            FreeLibrary(exe);
    }
    // Returns a copy, which stays valid after the module is freed. A resource that is not there
    // gives an empty string, so the tests' own checks report it.
    std::string resource(LPCWSTR id, LPCWSTR type)
    {
        HRSRC found = FindResourceW(exe, id, type);
        const void* data = found != nullptr ? LockResource(LoadResource(exe, found)) : nullptr;
        if (data == nullptr)
            return "";
        return std::string(static_cast<const char*>(data), SizeofResource(exe, found));
    }
    HMODULE exe = nullptr;
};

TEST_P(resources, manifest_runs_as_the_invoker_on_every_system_from_vista_on)
{
    // Type 24 is a manifest, and id 1 is where Windows looks for the one of a program.
    const std::string m = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    EXPECT_NE(m.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos)
        << m;
    for (const char* system : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                               "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                               "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
        EXPECT_NE(m.find(std::string("<supportedOS Id=\"{") + system + "}\"/>"), std::string::npos) << system;
    EXPECT_NE(m.find(R"(version=")" PROJECT_VERSION R"(.0")"), std::string::npos) << m;
}

// Explorer shows the first icon group; each of its images must be there too.
TEST_P(resources, icon_in_three_sizes)
{
    const std::string group = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_GE(group.size(), 6u) << "no icon";
    // The group (type 14) starts with three 16-bit numbers, the last being the image count; this
    // is its low byte. With 14 bytes for each image, three images make 6 + 42 = 48 bytes.
    const auto count = static_cast<unsigned char>(group[4]);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 14 * i;
        // The last two bytes of an image's 14 hold the id of its own resource, of type 3, low byte
        // first.
        const auto id = static_cast<WORD>(static_cast<unsigned char>(group[at + 12]) |
                                          static_cast<unsigned char>(group[at + 13]) << 8);
        EXPECT_FALSE(resource(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)).empty()) << "icon image " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(programs, resources, testing::ValuesIn(programs), test_name);

class pe_header : public testing::TestWithParam<program> {};

TEST_P(pe_header, large_address_aware_console_program_without_a_time_stamp)
{
    std::ifstream in(std::filesystem::path(full_path(GetParam())), std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IMAGE_DOS_HEADER dos;
    // A file that could not be opened reads as empty and fails here, before anything is copied out
    // of it.
    ASSERT_GE(file.size(), sizeof dos);
    std::memcpy(&dos, file.data(), sizeof dos);
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    // The 32-bit layout fits because the programs are built for I386, which is checked below.
    IMAGE_NT_HEADERS32 nt;
    ASSERT_GE(file.size(), at + sizeof nt);
    std::memcpy(&nt, file.data() + at, sizeof nt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    // Lets a 32-bit process use addresses above 2 GiB where Windows offers them.
    EXPECT_TRUE(nt.FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
    EXPECT_EQ(nt.FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

INSTANTIATE_TEST_SUITE_P(programs, pe_header, testing::ValuesIn(programs), test_name);

} // namespace
