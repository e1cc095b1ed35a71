// drelTransfer::DrelFile: the client's handle on one path of the appliance's
// storage. It holds no file data: every operation builds one message, sends
// it and turns the answer into a result.
//
// Three roles: the drive's own file (path operations; the path is an
// argument), the mount handler's own file (the connection of administration
// requests) and one file per open file, which also carries the data path:
// open (O101), read (R101), write (W101) and close (C201).
//
// Connection choice: the pool's next connection when a pool is bound, else
// the bound session's connection, else none (every request then fails like
// a failed exchange and nothing is sent). The bindings may be set by one
// thread while others send, so they are atomic.
//
// Results: a refusal and a failed exchange read alike through the results
// stated below. Where the caller has to tell them apart (a transport failure
// must not pass for "no such file" or "end of file"), the optional
// `transportFailed` argument is set to true when no answer arrived.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "LockHandler.h"
#include "Network.h"
#include "PacketData.h"
#include "olvo/datetime.h"
#include "olvo/file.h"
#include "olvo/list.h"
#include "olvo/hash.h"
#include "olvo/string.h"

namespace drelTransfer {

class Network;
class NetworkPackage;

typedef long long DWORD;

class DrelFile {
public:
    // G101: what the appliance knows of one path.
    class FileInformation {
    public:
        FileInformation();
        virtual ~FileInformation() {}

        unsigned int fileAttributes;       // 0x4000 folder, 0x8000 regular, 0x124 read-only
        long long createTime;              // seconds since 1970-01-01 UTC
        long long lastAccessTime;
        long long lastWriteTime;
        unsigned long long fileSizeLow;    // the size's two 32-bit halves
        unsigned long long fileSizeHigh;
        bool isLocked;
        bool accessFile;
        bool coauthorFile;
        olvo::string ownerCoauthorFile;
        olvo::string lockOwner;
        bool isSymlink;
    };

    // MAC5: the attributes of one path.
    class FileAttr {
    public:
        FileAttr() : mode(0), nlink(0), size(0), atime(0), mtime(0), ctime(0) {}
        virtual ~FileAttr() {}

        long long mode;
        long long nlink;
        long long size;
        long long atime;
        long long mtime;
        long long ctime;
    };

    // The state of one directory listing, from F101 to F103.
    class FindInfo {
    public:
        FindInfo() : handle(0), found(false) {}
        virtual ~FindInfo() {}

        long long handle;   // the appliance's listing handle (a 32-bit value)
        bool found;         // name holds an entry
        olvo::string name;
        olvo::string path;
        olvo::string find;
    };

    // G102: the sizes of a folder's volume, in bytes.
    class SizeInfo {
    public:
        SizeInfo() : freeSize(0), totalSize(0), usedSize(0) {}
        virtual ~SizeInfo() {}

        long long freeSize;
        long long totalSize;
        long long usedSize;
    };

    // One revision of a file.
    class RevisionInfo {
    public:
        RevisionInfo();
        virtual ~RevisionInfo() {}

        long long size;
        olvo::datetime created;
        olvo::string userId;
        olvo::string userName;
        olvo::string comment;
    };

    // A read or write of more than this many bytes is split into chunks.
    static constexpr size_t singleRequestLimit = 1050000;
    // The largest request of a split transfer.
    static constexpr size_t chunkSize = 1000000;

    DrelFile(const char* mountedLetter, LockHandler::ServerInfo* serverInfo, const char* path,
             bool isDirectory, bool isSilenceMode);
    // Closes the file on the appliance when it is still open there.
    virtual ~DrelFile();

    DrelFile(const DrelFile&) = delete;
    DrelFile& operator=(const DrelFile&) = delete;

    // ---- metadata, folders, listings and attributes ----

    // C101; false without sending for a path containing '?'.
    virtual bool createDirectory(const char* path);
    // G102; a new record (the caller deletes it) or null.
    virtual SizeInfo* getSizeInfo(const char* path);
    // C102: 0 created, else the appliance's code. Nothing created never
    // reads as 0: a path containing '?' (nothing sent), a refusal whose code
    // is 0 and a failed exchange give -1.
    virtual int createFile(const char* path, bool readOnly, bool existOnly, bool isDirectory,
                           bool silenceCreate, bool* transportFailed = nullptr);
    // The mode bits of G101; 0 without information.
    virtual long getFileAttributes(const char* path);
    // G103; stores the attributes in attrCache (when given) before sending.
    virtual bool setFileAttributes(const char* path, DWORD attributes,
                                   olvo::hash<char*, long, true, false, false, 1000>* attrCache);
    // G101; a new record (the caller deletes it) or null.
    virtual FileInformation* getFileInformation(const char* mountedLetter, const char* path,
                                                olvo::hash<char*, long, true, false, false, 1000>* attrCache);
    // MAC5; a new record (the caller deletes it) or null.
    virtual FileAttr* getFileAttr(const char* path, bool* transportFailed = nullptr);
    // F101 on net; a new listing state or null.
    virtual FindInfo* findFirstFile(Network* net, const char* path, const char* find,
                                    bool* transportFailed = nullptr);
    // F102 on net; false (findInfo unchanged) when refused or failed.
    virtual bool findNextFile(Network* net, FindInfo* findInfo, bool* transportFailed = nullptr);
    // F103 on net; deletes findInfo whatever the answer.
    virtual bool findClose(Network* net, FindInfo* findInfo);
    virtual bool setEndOfFile(const char* path, size_t sizeLow, size_t sizeHigh);
    virtual bool isCanBeDeleted(const char* path);
    // S102, one exchange without retry.
    virtual bool setFileTime(const char* path, time_t createTime, time_t lastAccessTime, time_t lastWriteTime);
    // The appliance's result value when it accepted the request, else -1.
    virtual int truncate(const char* path, long long offset);
    virtual int access(const char* path, int mode);
    virtual int chmod(const char* path, mode_t mode);
    virtual int chown(const char* path, uid_t uid, gid_t gid);
    // The times travel as signed 32-bit seconds (1901-12-13 to 2038-01-19):
    // one outside that range answers -EOVERFLOW and nothing is sent, so the
    // file keeps its times.
    virtual int utimens(const char* path, const struct timespec* tv);
    // Whether a time's seconds fit the 32-bit time fields of the requests.
    static bool fitsTimeField(const struct timespec& t);
    virtual int setxattr(const char* path, const char* name, const char* value, size_t size, int flags);
    virtual int getxattr(const char* path, const char* name, char* value, size_t size);
    virtual int listxattr(const char* path, char* list, size_t size);
    virtual int removexattr(const char* path, const char* name);
    // D101.
    virtual bool deleteFile(const char* mountedLetter, const char* path, const char* trashFolder,
                            const char* folderId, const char* trashId, const char* mountedPath);
    // M101.
    virtual bool moveFile(const char* oldPath, const char* oldMountedLetter, const char* newPath,
                          const char* newMountedLetter, bool replaceExisting, bool silenceMove);
    // The path this object stands for; owned by the object.
    virtual char* getPath();

    // ---- the data path ----

    virtual bool isOpened();
    virtual bool isReadOnly();
    virtual bool isDirectory();
    // O101: true when the appliance opened the file.
    virtual bool openFile(const char* processName, bool readOnly);
    // R101: bytes placed in buffer (never more than bufferLength; fewer
    // only when the appliance answered a request for the rest with no bytes:
    // the end of the file), 0 when the appliance refused (the file is then
    // no longer open), -1 when an exchange failed.
    virtual long long readFile(size_t posLow, size_t posHigh, byte* buffer, size_t bufferLength);
    virtual long long readFile(long long pos, byte* buffer, size_t bufferLength);
    // W101: bytes the appliance took (never more than bytesToWrite; a split
    // write stops at the first chunk that was taken short), 0 when refused,
    // -1 when an exchange failed.
    virtual long long writeFile(size_t posLow, size_t posHigh, byte* buffer, size_t bytesToWrite);
    virtual long long writeFile(long long pos, byte* buffer, size_t bytesToWrite);
    // S101: the new position, or -1.
    virtual long long setFilePointer(size_t pointLow, size_t pointHigh);
    // C201 with the byte totals; true without sending when not open. True
    // when the appliance accepted it. The file is no longer open afterwards
    // unless the C201 never went out and the connection the file was opened
    // on still stands (then the destructor may try again).
    virtual bool close(long long readAmount, long long writeAmount, int apiType);
    // Whether the read or write that just failed (-1, or 0 with the file no
    // longer open) may go out once more after a new open: its connection
    // failed or was reset (a lost connection, a malformed reply) without a
    // reply having timed out, or it was
    // refused on a connection other than the one the file was opened on
    // (the handle belonged to the lost one). A request whose reply did not
    // come within the exchange limit may still be carried out by the
    // appliance and is never sent again.
    bool maySendAgain() const;

    // Reads that run without the caller's lock on this object (the drive's
    // read): several may be under way on one file at once, each with the
    // open it started from, and none of them changes this object.
    //
    // The open a read goes out with: the appliance's handle and the
    // connection it was opened on.
    struct Opening {
        long long handle = 0;
        unsigned long on = 0;
    };
    // What became of the last request of one read.
    struct Transfer {
        Network* net = nullptr;
        ExchangeFailure failure = ExchangeFailure::none;
        bool refused = false;
        unsigned long on = 0;   // connectCount() of the connection it went on
        bool failed() const { return refused || failure != ExchangeFailure::none; }
    };
    // The current open; call while the file is open.
    Opening opening() const { return Opening{handle, openedOn}; }
    // The current open, held in use by a read that is about to run without
    // the caller's lock: until the matching endUse, the handle is neither
    // closed (close waits before its C201) nor given up (reset waits before
    // the connection goes idle), so no request of that read can go out with
    // a handle whose close was decided. Call beginUse under the caller's
    // lock, while the file is open; call endUse without needing that lock
    // (a closer may hold it while it waits).
    Opening beginUse();
    void endUse();
    // readFile's R101s with the handle of from: the same results, and the
    // outcome of the last request in done. Nothing is reset.
    long long readFile(const Opening& from, long long pos, byte* buffer, size_t bufferLength, Transfer* done);
    // After a read from that open failed or was refused: puts its
    // connection into idle mode and marks the file not open (reset), unless
    // the file has been opened again or dropped since.
    void dropOpening(const Opening& from, const Transfer& done);
    // maySendAgain for such a read; a refusal also counts when the file has
    // been opened again since (the read held the old handle).
    bool maySendAgain(const Opening& from, const Transfer& done) const;

    // ---- bindings ----

    void setServerInfo(LockHandler::ServerInfo* info) { serverInfo.store(info); }
    LockHandler::ServerInfo* getServerInfo() { return serverInfo.load(); }
    void setNetwork(NetworkPackage* package) { netPackage.store(package); }
    NetworkPackage* getNetworkPackage() { return netPackage.load(); }
    // The connection of the next request (not owned), or null.
    Network* getNetwork();
    // Puts the connection into idle mode and marks the file not open.
    void reset(Network* net);
    // The lower 32 bits of the appliance's handle.
    int getFileHandle() { return static_cast<int>(handle & 0xFFFFFFFFLL); }
    // Points the object at another server path (the next open sends it).
    void setPath(const char* value) { path = value != nullptr ? value : ""; }
    // QU01: a pooled text of the appliance's open files, or null.
    char* getUsingFiles();

    // ---- revisions ----
    //
    // path is the file's server path; seq a revision number (16 bits on the
    // wire). Refused or failed requests give 0, false or null.

    // R901: the new revision's number.
    int createRevision(const char* path, const char* comment);
    // R902: the number of revisions.
    int getRevisionCount(const char* path);
    // R903: a new record (the caller deletes it) or null.
    RevisionInfo* getRevisionInfo(const char* path, int seq);
    // R910.
    bool setRevisionComment(const char* path, int seq, const char* comment);
    // R904.
    bool backToRevision(const char* path, int seq);
    // R905, then R9O5: the appliance places a copy of the revision beside the
    // file under a name of its choice, which is read through the mount
    // (localPath is the file's local path under the mount point) into the
    // temporary folder. The copy's path there (pooled), or null when the
    // name is not one plain file name, the temporary folder is not safe or
    // the copy failed. R9O5 goes out whenever R905 was accepted.
    char* getRevision(const char* serverPath, const char* localPath, int seq);
    // R906.
    bool cleansingRevision(const char* path, int seq);

    // ---- local copies and the temporary folder ----

    // Copies a file, or a folder tree (its files; empty folders are not
    // created), in blocks of copyBlockSize bytes. Copies are created with
    // copyMode and never through a symbolic link; links inside a folder are
    // skipped. True when everything was copied (an unreadable source folder
    // counts as nothing to copy).
    static bool copyFile(const char* _sourcePath, const char* _destPath);
    // Sets the temporary folder's path (tempFolderPath) on the first call
    // and creates the folders above it; later calls do nothing.
    static void setTempFolder();
    // Adds the owner's write bit to every file in the temporary folder,
    // whatever its mode (one without any right for its owner included);
    // symbolic links are skipped.
    static void cleasningTempFolder();
    // The temporary folder's path ("" before setTempFolder).
    static olvo::string getTempFolder();
    // Creates the temporary folder with tempFolderMode when it is missing,
    // then checks, without following links, that it is a folder of this
    // process's user that no one else may write to. False (logged) when not.
    static bool prepareTempFolder();
    // Whether an appliance's temporary name is one plain file name: not
    // empty, no '/', not "." or "..", at most maxTempNameLength bytes.
    static bool isPlainName(const char* name);
    // Points the temporary folder elsewhere (tests).
    static void useTempFolder(const char* folder);

    static constexpr const char* tempFolderPath = "/tmp/Veltra";
    static constexpr mode_t tempFolderMode = 0700;
    static constexpr mode_t copyMode = 0600;
    static constexpr size_t copyBlockSize = 8092;
    static constexpr size_t maxTempNameLength = 255;

    olvo::string path;
    bool directory;
    bool readOnly;
    bool silenceMode;
    std::atomic<LockHandler::ServerInfo*> serverInfo;
    long long handle;
    bool opened;
    std::atomic<NetworkPackage*> netPackage;
    olvo::string mountedLetter;

private:
    // Waits until no read holds the open in use (beginUse).
    void waitUnused();

    std::mutex useSync;                  // guards inUse
    std::condition_variable unused;      // signalled when inUse drops to 0
    int inUse = 0;
    unsigned long openedOn = 0;       // connectCount() of the connection of the last open
    unsigned long transferredOn = 0;  // the same of the last read or write
    ExchangeFailure transferFailure = ExchangeFailure::none;  // of the last read or write
    bool transferRefused = false;

private:
    // A copy of the bound session's id ("" without a session).
    olvo::string sessionId();
    // One exchange of the data path, sent once: 1 accepted, 0 refused, -1
    // not sent; notes why it failed and on which connection it went.
    int sendTransfer(TR* tr, Network* net);
    // The same, noting into done only.
    int sendTransfer(TR* tr, Network* net, Transfer* done);
    long long readChunk(Network* net, long long fileHandle, long long pos, byte* buffer, size_t length, bool* stop,
                        Transfer* done);
    long long writeChunk(Network* net, long long pos, byte* buffer, size_t length);
};

// Walks the temporary folder and adds the owner's write bit to every file
// in it. Symbolic links are neither followed nor changed.
class CleansingTempFolder : public olvo::recdir {
public:
    CleansingTempFolder() {}
    ~CleansingTempFolder() override {}

    int doDir(const char* path) override;
    int doInsideDir(const char* path) override;
    int doWithFile(const char* path) override;

    // The files found so far (owned copies).
    olvo::text_vector targetFiles;
};

} // namespace drelTransfer
