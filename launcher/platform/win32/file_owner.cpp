// Files' owners and owner-only access lists on Windows, through advapi32.dll.
#include "launcher/platform/win32/file_owner.h"

#include <sddl.h>

#include <initializer_list>

#include "launcher/platform/win32/handle.h"
#include "launcher/platform/win32/os_error.h"
#include "launcher/platform/win32/system_library.h"
#include "launcher/platform/win32/wide.h"

namespace qm::platform {

// Inside this namespace these names hide the SDK's functions, so unqualified calls go through the
// pointers. They are null until advapi32Loaded() has run, which has to come before any call
// through them.
decltype(&::GetSecurityInfo) GetSecurityInfo = nullptr;
decltype(&::SetSecurityInfo) SetSecurityInfo = nullptr;

namespace {

// The functions of advapi32.dll used here, filled by advapi32Loaded().
decltype(&::AddAccessAllowedAce) AddAccessAllowedAce = nullptr;
decltype(&::ConvertSidToStringSidW) ConvertSidToStringSidW = nullptr;
decltype(&::EqualSid) EqualSid = nullptr;
decltype(&::GetLengthSid) GetLengthSid = nullptr;
decltype(&::GetSecurityDescriptorControl) GetSecurityDescriptorControl = nullptr;
decltype(&::GetTokenInformation) GetTokenInformation = nullptr;
decltype(&::InitializeAcl) InitializeAcl = nullptr;
decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptor = nullptr;
decltype(&::LookupAccountSidW) LookupAccountSidW = nullptr;
decltype(&::OpenProcessToken) OpenProcessToken = nullptr;
decltype(&::SetSecurityDescriptorControl) SetSecurityDescriptorControl = nullptr;
decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDacl = nullptr;

// Empty when the functions can be called; else what was missing.
const Error& advapi32Loaded() {
  static const Error loaded = [] {
    const Result<SystemLibrary>& lib = advapi32Library();
    if (!lib) return lib.error();
    FunctionBinder binder(*lib);
    binder.bind(AddAccessAllowedAce, "AddAccessAllowedAce");
    binder.bind(ConvertSidToStringSidW, "ConvertSidToStringSidW");
    binder.bind(EqualSid, "EqualSid");
    binder.bind(GetLengthSid, "GetLengthSid");
    binder.bind(GetSecurityDescriptorControl, "GetSecurityDescriptorControl");
    binder.bind(GetSecurityInfo, "GetSecurityInfo");
    binder.bind(GetTokenInformation, "GetTokenInformation");
    binder.bind(InitializeAcl, "InitializeAcl");
    binder.bind(InitializeSecurityDescriptor, "InitializeSecurityDescriptor");
    binder.bind(LookupAccountSidW, "LookupAccountSidW");
    binder.bind(OpenProcessToken, "OpenProcessToken");
    binder.bind(SetSecurityDescriptorControl, "SetSecurityDescriptorControl");
    binder.bind(SetSecurityDescriptorDacl, "SetSecurityDescriptorDacl");
    binder.bind(SetSecurityInfo, "SetSecurityInfo");
    return binder.error();
  }();
  return loaded;
}

// The process token's TOKEN_USER or TOKEN_OWNER, or nothing.
std::unique_ptr<unsigned char[]> tokenPart(TOKEN_INFORMATION_CLASS kind) {
  Handle token;
  {
    HANDLE h = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h)) return nullptr;
    token.reset(h);
  }
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only reports the size needed, which varies with
  // the length of the SID stored behind the structure. A size still 0 means that the token could
  // not be asked.
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), kind, buffer.get(), size, &size)) return nullptr;
  // The SID pointer in the structure points into this same buffer, so callers keep the buffer for
  // as long as they use the SID.
  return buffer;
}

// Whether `sid` is the process token's user or the owner the token gives the files it creates.
bool isOwnSid(PSID sid) {
  // Both are tried because they can differ: for an elevated administrator's file owned by the
  // Administrators group, TokenUser does not match but TokenOwner does.
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    std::unique_ptr<unsigned char[]> part = tokenPart(kind);
    // A part that cannot be read counts as no match; if neither can be read, the answer is false.
    if (!part) continue;
    PSID own = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(part.get())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(part.get())->Owner;
    if (EqualSid(sid, own)) return true;
  }
  return false;
}

// The owner's security descriptor of the file open at `h`, freed with LocalFree, and its owner.
struct OwnerInfo {
  // Points into `descriptor`, so it is not freed by itself and is valid only while this object
  // lives.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerInfo() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

bool queryOwner(HANDLE h, OwnerInfo& info) {
  // The load check stands first because the call after it goes through a pointer that is null
  // until then. An empty Error means loaded.
  return !advapi32Loaded() &&
         GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &info.owner, nullptr,
                         nullptr, nullptr, &info.descriptor) == ERROR_SUCCESS &&
         info.owner != nullptr;
}

std::string accountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  // In characters, terminator included, on the way in; after success, the length without it. A
  // name too long for its buffer fails the lookup and falls through to the SID's text.
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    const std::string user = toUtf8(name);
    // With domain BUILTIN the size comes back as 7 and the result is BUILTIN\Administrators; with
    // an empty domain it is 0 and the user name stands without a backslash.
    return domainSize == 0 ? user : toUtf8(domain) + "\\" + user;
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an owner that cannot be told";
  const std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

}  // namespace

bool ownedByThisUser(HANDLE h) {
  OwnerInfo info;
  return queryOwner(h, info) && isOwnSid(info.owner);
}

std::string ownerName(HANDLE h) {
  OwnerInfo info;
  if (!queryOwner(h, info)) return "an owner that cannot be told";
  return accountName(info.owner);
}

bool keepsAccessLists(HANDLE h) {
  DWORD flags = 0;
  // A volume that cannot be asked is taken to keep lists; false needs an actual answer without the
  // flag.
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return true;
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

Error keepToOwner(HANDLE h, const std::string& path) {
  if (const Error& loaded = advapi32Loaded()) return loaded;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the descriptor is asked for, since its control flags tell whether the list is protected.
  // The call returns its error code directly, not through GetLastError().
  DWORD code = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return osError("read the access list of", path, code);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool read = GetSecurityDescriptorControl(descriptor, &control, &revision);
  // Taken before LocalFree(), which may change the last error; it means something only when `read`
  // is false.
  code = GetLastError();
  LocalFree(descriptor);
  if (!read) return osError("read the access list of", path, code);
  if ((control & SE_DACL_PROTECTED) != 0) return {};
  Result<OwnerOnlySecurity> security = OwnerOnlySecurity::make();
  if (!security) return security.error();
  // The PROTECTED flag cuts the file off from its folder; without it, inheritable entries would be
  // merged back into the new list. Owner and group are null because the mask leaves them out.
  code = SetSecurityInfo(h, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, security->accessList(), nullptr);
  if (code != ERROR_SUCCESS) return osError("set the access list of", path, code);
  return {};
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::make() {
  // Reads the last error when called, not where it is defined.
  const auto failed = [] {
    return fail(osError("make", "an access list for this user", GetLastError()));
  };
  if (const Error& loaded = advapi32Loaded()) return fail(loaded);
  OwnerOnlySecurity out;
  out.user_ = tokenPart(TokenUser);
  if (!out.user_) return failed();
  PSID user = reinterpret_cast<TOKEN_USER*>(out.user_.get())->User.Sid;
  // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so this is four more than
  // needed. For a 28-byte SID: 8 + 12 + 28 = 48, of which 44 are used.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  out.acl_ = std::make_unique<unsigned char[]>(aclSize);
  PACL acl = reinterpret_cast<PACL>(out.acl_.get());
  if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return failed();
  if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user)) return failed();
  // The descriptor stores the address of the list, not a copy. Both are on the heap, so moving the
  // object leaves that address valid.
  out.descriptor_ = std::make_unique<SECURITY_DESCRIPTOR>();
  SECURITY_DESCRIPTOR* sd = out.descriptor_.get();
  // Protected: none of the folder's inheritable entries is added to the list.
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return failed();
  }
  return out;
}

SECURITY_ATTRIBUTES OwnerOnlySecurity::attributes() const {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor_.get();
  // Child processes do not inherit a handle opened with these attributes.
  attributes.bInheritHandle = FALSE;
  return attributes;
}

}  // namespace qm::platform
