// Registering again and unregistering, through the entry points of the
// registered files. Runs after every other test of the prefix, and leaves
// both servers registered as it found them.

#include <gtest/gtest.h>

#include "ComTestSupport.h"
#include "ServerCases.h"

namespace {

// SetUp finds each server through its own registration: the path under InprocServer32 is what gets
// loaded. A server must therefore be registered when a test starts, and a test that unregisters
// has to register again before it ends, or the next SetUp stops at its first assertion.
class Registration : public testing::TestWithParam<const ServerCase*> {
  protected:
    void SetUp() override {
        m_classKey = std::string("CLSID\\") + GuidText(*GetParam()->clsid);
        std::string path;
        ASSERT_TRUE(
            ReadRegistryString(HKEY_CLASSES_ROOT, m_classKey + "\\InprocServer32", nullptr, &path));
        // This load reference keeps the DLL mapped until TearDown, so the two entry points stay
        // callable even while COM holds no object of the server.
        m_module = ::LoadLibraryA(path.c_str());
        ASSERT_NE(m_module, nullptr);
        m_register = Entry("DllRegisterServer");
        m_unregister = Entry("DllUnregisterServer");
        ASSERT_NE(m_register, nullptr);
        ASSERT_NE(m_unregister, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after an assertion in SetUp has failed, so the module can still be
        // null here.
        if (m_module != nullptr) {
            ::FreeLibrary(m_module);
        }
    }
    using EntryPoint = HRESULT(WINAPI*)();
    EntryPoint Entry(const char* name) {
        // The step through void (*)() lets the compiler accept the change of function type without
        // a warning; a null result of GetProcAddress survives both casts and is caught in SetUp.
        return reinterpret_cast<EntryPoint>(
            reinterpret_cast<void (*)()>(::GetProcAddress(m_module, name)));
    }

    std::string m_classKey;
    HMODULE m_module = nullptr;
    EntryPoint m_register = nullptr;
    EntryPoint m_unregister = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Both, Registration, testing::Values(&KestovaCase(), &MarivelCase()),
                         PrintServerName);

TEST_P(Registration, RegisteringAgainRebuildsTheClassKey) {
    // A subkey that is not part of the registration. Its disappearance shows that registering
    // clears the class key first and does not just write over its values.
    HKEY stray = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CLASSES_ROOT, (m_classKey + "\\Stray").c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &stray, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(stray);
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, m_classKey + "\\Stray"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, m_classKey + "\\InprocServer32"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, m_classKey + "\\Programmable"));
    ASSERT_EQ(m_register(), S_OK);  // twice: still one set of entries
    std::string value;
    EXPECT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, m_classKey + "\\ProgID", nullptr, &value));
    EXPECT_EQ(value, std::string(GetParam()->progId) + ".1");
}

TEST_P(Registration, UnregisteringRemovesTheEntriesAndAlwaysSucceeds) {
    const std::string typeLibKey = std::string("TypeLib\\") + GuidText(*GetParam()->libid);
    const std::string interfaceKey = std::string("Interface\\") + GuidText(*GetParam()->iid);
    ASSERT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, typeLibKey));
    ASSERT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, interfaceKey));

    EXPECT_EQ(m_unregister(), S_OK);
    const std::string progId = GetParam()->progId;
    const std::string gone[] = {progId, progId + ".1", m_classKey, typeLibKey, interfaceKey};
    for (const std::string& key : gone) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, key)) << key;
    }
    // The removal has to stop at the server's own subkeys; the shared CLSID root must survive.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_EQ(m_unregister(), S_OK);  // nothing left to remove

    // Late-bound calls need the registered type library.
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, typeLibKey));
    ComPtr<IDispatch> object;
    ASSERT_EQ(::CoCreateInstance(*GetParam()->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 object.OutVoid()),
              S_OK);
    UINT count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    // 1 means that the object offers type information, which GetTypeInfo then has to deliver.
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Out()), S_OK);
}

}  // namespace
