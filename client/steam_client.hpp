// The platform operations nimbex uses, with the client library's names and
// meanings. Whichever client library is linked (the local one in
// local_client, or a test's stand-in) defines the functions declared
// at the bottom; the tool reaches every interface through them at each use and
// never keeps an interface pointer across connections.
#pragma once

#include <string>

#include "client/steam_types.hpp"

// The severities the client library hands the warning hook. A warning says
// that a file on this machine may be missing from what the library gives or
// be wrong, so a run that met one is no complete export; a note says that
// something was passed over with nothing on this machine missing.
inline constexpr int SEVERITY_NOTE = 0;
inline constexpr int SEVERITY_WARNING = 1;

using SteamAPIWarningMessageHook_t = void (*)(int severity, const char* text);

// The account identifier: the account number in the low 32 bits; instance,
// account type and universe packed into the high 32 bits.
class CSteamID {
public:
    constexpr CSteamID() = default;
    constexpr explicit CSteamID(uint64 id) : id_(id) {}
    constexpr uint64 ConvertToUint64() const { return id_; }
    constexpr uint32 GetAccountID() const { return static_cast<uint32>(id_); }

private:
    uint64 id_ = 0;
};

class ISteamClient {
public:
    virtual void SetWarningMessageHook(SteamAPIWarningMessageHook_t hook) = 0;

protected:
    ~ISteamClient() = default;
};

class ISteamUser {
public:
    virtual bool BLoggedOn() = 0;
    virtual CSteamID GetSteamID() = 0;

protected:
    ~ISteamUser() = default;
};

class ISteamFriends {
public:
    virtual const char* GetPersonaName() = 0;

protected:
    ~ISteamFriends() = default;
};

class ISteamAppList {
public:
    // Returns the number of IDs written, at most max_app_ids.
    virtual uint32 GetInstalledApps(AppId_t* app_ids, uint32 max_app_ids) = 0;
    // Not the vendor's: the apps of the connection's account that have cloud
    // files on this machine, installed or not, in ascending order, each once.
    // Returns the number of IDs written, at most max_app_ids.
    virtual uint32 GetAppsWithCloudFiles(AppId_t* app_ids, uint32 max_app_ids) = 0;
    // Both return the text's length, or a negative number when there is none.
    virtual int GetAppName(AppId_t app_id, char* name, int name_max) = 0;
    virtual int GetAppInstallDir(AppId_t app_id, char* directory, int directory_max) = 0;

protected:
    ~ISteamAppList() = default;
};

class ISteamApps {
public:
    // Returns the bytes written including the NUL, or 0 when there is none.
    virtual uint32 GetAppInstallDir(AppId_t app_id, char* folder, uint32 folder_max) = 0;

protected:
    ~ISteamApps() = default;
};

class ISteamRemoteStorage {
public:
    virtual int32 GetFileCount() = 0;
    // The name belongs to the library and stays valid for the connection; an
    // index out of range gives a null name.
    virtual const char* GetFileNameAndSize(int file_index, int32* file_size) = 0;
    // Returns the number of bytes placed in data.
    virtual int32 FileRead(const char* file_name, void* data, int32 data_size) = 0;
    // Reads at most data_size bytes of the file from the offset on, and
    // returns the number placed in data: a large file is read range by range
    // from its start to its end, in order, into a buffer of one range's size.
    // What a read of the whole file promises holds for the ranges read so:
    // no range is of another version than the one listed, and the file is
    // checked as one read of it would be once its last byte is read. A range
    // that cannot be given gives 0; a later read starts the file anew. A
    // file saved after its first range gives 0 at the range where that
    // shows: read again from its start, it is given once it has settled,
    // as FileRead gives a file saved while it is read, or 0 at its first
    // range once it keeps changing.
    virtual int32 FileReadRange(const char* file_name, uint32 offset, void* data, uint32 data_size) = 0;
    // The file's time in Unix seconds; 0 for a name that is not listed.
    virtual int64 GetFileTimestamp(const char* file_name) = 0;
    // False for a name that is not listed, and for a file that its last read
    // found gone (removed or renamed away since it was listed), which is no
    // file of the app any more.
    virtual bool FileExists(const char* file_name) = 0;

protected:
    ~ISteamRemoteStorage() = default;
};

// Where this machine keeps a cloud file of the connection's app, for a
// restore to put it back: the vendor's library has no such operation (the
// client alone writes these files), so this one is the local library's own.
struct CloudFilePlace {
    // The name is none that the listing could give: nothing is written for it.
    bool refused = false;
    // A folder that exists, reached with its own links followed, and the
    // path below it ('/' between components) whose missing folders a
    // restore makes, never through a link; an empty folder when there is
    // no place, and why.
    std::string folder;
    std::string path;
    std::string why;
};

// For a name as GetFileNameAndSize gives it, whether or not it is listed
// now; below_remote tells a file of remote/ (whose name may begin as
// another root's files do) from a %<root name>%/<key> of another root.
// remote/'s files go below userdata/<account>/<app>/remote, the others
// below their root's folder as the listing finds it: where a file of the
// key is, else in the first of the root's folders.
CloudFilePlace LocalCloudFilePlace(const char* file_name, bool below_remote);

bool SteamAPI_Init();
void SteamAPI_Shutdown();

// Null while no connection is open.
ISteamClient* SteamClient();
ISteamUser* SteamUser();
ISteamFriends* SteamFriends();
ISteamAppList* SteamAppList();
ISteamApps* SteamApps();
ISteamRemoteStorage* SteamRemoteStorage();
