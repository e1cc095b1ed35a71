/* nullfs: the fastest FUSE 2 file system there can be, as the limit the
 * mount of the client is measured against. One flat folder; a file keeps
 * its name and size only: a write is taken whole and dropped, a read gives
 * zero bytes up to the size. Mounted with the client's own options:
 *
 *     nullfs MOUNTPOINT -o max_write=1048576,big_writes
 *
 * Serves on several threads, like the client; a file's size is kept under
 * one lock. Up to 64 files. */
#define FUSE_USE_VERSION 26
#include <errno.h>
#include <fuse.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#define MAX_FILES 64
#define NAME_MAX_LEN 255

/* One slot of the table. name and size mean something only while used is set; removing a file
   clears just that flag, and the slot can then be taken again. */
struct file {
    char name[NAME_MAX_LEN + 1];
    off_t size;
    int used;
};

static struct file files[MAX_FILES];
static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
/* Set once before FUSE starts serving and only read afterwards, so it needs no lock. It stands for
   all three times of every entry. */
static time_t started;

/* The entry of "/name", or null; the caller holds the lock. */
static struct file* find(const char* path) {
    if (path[0] != '/' || strchr(path + 1, '/') != NULL)
        return NULL;
    for (int i = 0; i < MAX_FILES; ++i)
        if (files[i].used && strcmp(files[i].name, path + 1) == 0)
            return &files[i];
    return NULL;
}

static int nfs_getattr(const char* path, struct stat* st) {
    memset(st, 0, sizeof(*st));
    st->st_atime = st->st_mtime = st->st_ctime = started;
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    if (f != NULL) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = f->size;
    }
    pthread_mutex_unlock(&guard);
    /* After the unlock f is only compared with null. Its fields may by then belong to another
       file, so they are read under the lock. */
    return f != NULL ? 0 : -ENOENT;
}

static int nfs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                       struct fuse_file_info* fi) {
    (void)offset;
    (void)fi;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    /* The offset passed to filler is 0, which tells FUSE that the whole listing comes in one call;
       this is why the offset argument can be ignored. */
    filler(buf, ".", NULL, 0);
    filler(buf, "..", NULL, 0);
    pthread_mutex_lock(&guard);
    for (int i = 0; i < MAX_FILES; ++i)
        if (files[i].used)
            filler(buf, files[i].name, NULL, 0);
    pthread_mutex_unlock(&guard);
    return 0;
}

static int nfs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    (void)mode;
    (void)fi;
    /* The length check also protects the strcpy below: at most 255 characters and the NUL fit into
       name. */
    if (path[0] != '/' || strchr(path + 1, '/') != NULL || strlen(path + 1) > NAME_MAX_LEN)
        return -EACCES;
    /* This answer stands unless the file exists or a free slot is found. An existing file counts
       as success and keeps its size. */
    int result = -ENOSPC;
    pthread_mutex_lock(&guard);
    if (find(path) != NULL) {
        result = 0;
    } else {
        for (int i = 0; i < MAX_FILES; ++i) {
            if (!files[i].used) {
                strcpy(files[i].name, path + 1);
                files[i].size = 0;
                files[i].used = 1;
                result = 0;
                break;
            }
        }
    }
    pthread_mutex_unlock(&guard);
    return result;
}

/* Only checks that the file exists. No handle is stored, so reads and writes look the file up
   again by its path. */
static int nfs_open(const char* path, struct fuse_file_info* fi) {
    (void)fi;
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    pthread_mutex_unlock(&guard);
    return f != NULL ? 0 : -ENOENT;
}

static int nfs_truncate(const char* path, off_t size) {
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    if (f != NULL)
        f->size = size;
    pthread_mutex_unlock(&guard);
    return f != NULL ? 0 : -ENOENT;
}

static int nfs_unlink(const char* path) {
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    if (f != NULL)
        f->used = 0;
    pthread_mutex_unlock(&guard);
    return f != NULL ? 0 : -ENOENT;
}

static int nfs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)fi;
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    /* The size is copied under the lock, so the rest can run without it and other threads are not
       held up while the buffer is filled. */
    off_t end = f != NULL ? f->size : 0;
    pthread_mutex_unlock(&guard);
    if (f == NULL)
        return -ENOENT;
    if (offset >= end)
        return 0;
    /* A read across the end is cut short: with a size of 100, 64 bytes asked for at offset 80
       become 20. The test above has made sure that the difference is positive. */
    if ((off_t)size > end - offset)
        size = (size_t)(end - offset);
    memset(buf, 0, size);
    return (int)size;
}

static int nfs_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)buf;
    (void)fi;
    pthread_mutex_lock(&guard);
    struct file* f = find(path);
    /* A write can only enlarge the file: with a size of 100, 50 bytes at offset 80 make it 130,
       while 10 bytes at offset 0 leave it at 100. */
    if (f != NULL && offset + (off_t)size > f->size)
        f->size = offset + (off_t)size;
    pthread_mutex_unlock(&guard);
    return f != NULL ? (int)size : -ENOENT;
}

/* New times are accepted but not kept. The attribute call serves only to tell whether the path
   exists, and its result is the answer. */
static int nfs_utimens(const char* path, const struct timespec tv[2]) {
    (void)tv;
    struct stat st;
    return nfs_getattr(path, &st);
}

static struct fuse_operations operations = {
    .getattr = nfs_getattr,
    .readdir = nfs_readdir,
    .create = nfs_create,
    .open = nfs_open,
    .truncate = nfs_truncate,
    .unlink = nfs_unlink,
    .read = nfs_read,
    .write = nfs_write,
    .utimens = nfs_utimens,
};

int main(int argc, char* argv[]) {
    /* Must come before fuse_main, which serves requests until the unmount and returns only then. */
    started = time(NULL);
    return fuse_main(argc, argv, &operations, NULL);
}
