/* Loaded with LD_PRELOAD into a program whose start-up is measured from outside: it
 * stamps every buffer swap (and every image the program itself puts on an X window,
 * for a software renderer), knowing nothing of the program's own code.
 *
 *   SWAP_STAMP_FILE=path   one line per swap, appended with a single write(2) each so a
 *                          killed process loses nothing:
 *                          "<function> <CLOCK_BOOTTIME ns> <CLOCK_REALTIME ns> <hash> <w>x<h> <hash ns> <pid>"
 *                          (a process the measured one starts inherits the library: its
 *                          lines carry its own pid)
 *   SWAP_STAMP_HASH=0      stamps without reading the frame back (hash 0): what the
 *                          reading costs shows as the difference
 *   SWAP_STAMP_DUMP=dir    also writes each new frame as dir/frame-<n>.ppm (for looking
 *                          at, not for timed runs)
 *
 * The hash is of the frame's pixels (the back buffer, read just before the swap), so a
 * driver can tell a swap that changed what is on screen from one that drew the same
 * again; <hash ns> is what reading and hashing cost, paid by every process measured.
 * Without SWAP_STAMP_FILE the library does nothing but pass the calls on.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void *Display_;
typedef unsigned long Drawable_;
typedef void *EGLDisplay_;
typedef void *EGLSurface_;
typedef unsigned int EGLBoolean_;

/* The few GL names used, without pulling in GL headers. */
#define GL_VIEWPORT_ 0x0BA2
#define GL_READ_FRAMEBUFFER_BINDING_ 0x8CAA
#define GL_READ_FRAMEBUFFER_ 0x8CA8
#define GL_READ_BUFFER_ 0x0C02
#define GL_BACK_ 0x0405
#define GL_PACK_ALIGNMENT_ 0x0D05
#define GL_PACK_ROW_LENGTH_ 0x0D02
#define GL_PIXEL_PACK_BUFFER_ 0x88EB
#define GL_PIXEL_PACK_BUFFER_BINDING_ 0x88ED
#define GL_BGRA_ 0x80E1
#define GL_UNSIGNED_BYTE_ 0x1401

static int out_fd = -1;
static const char *dump_dir;
static int hashing = 1;
static unsigned frame_number;

static int64_t now_ns(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

__attribute__((constructor)) static void swap_stamp_init(void)
{
    const char *path = getenv("SWAP_STAMP_FILE");
    if (path && *path)
        out_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    dump_dir = getenv("SWAP_STAMP_DUMP");
    const char *hash = getenv("SWAP_STAMP_HASH");
    hashing = !(hash && strcmp(hash, "0") == 0);
}

static uint64_t hash_bytes(const unsigned char *data, size_t size)
{
    /* FNV-1a over 64-bit words: one pass, enough to tell frames apart. */
    uint64_t h = 1469598103934665603ull;
    size_t words = size / 8;
    const uint64_t *p = (const uint64_t *)data;
    for (size_t i = 0; i < words; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    for (size_t i = words * 8; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

static void dump(const unsigned char *bgra, int w, int h)
{
    char name[4096];
    snprintf(name, sizeof name, "%s/frame-%03u.ppm", dump_dir, frame_number);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    /* GL rows run bottom to top; BGRA is what llvmpipe keeps, so reading it is a copy. */
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = bgra + ((size_t)y * w + x) * 4;
            const unsigned char rgb[3] = {p[2], p[1], p[0]};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
}

/* The GL library a loader opened itself and looked the swap up in (see dlsym below). */
static void *gl_library;

typedef void (*GetIntegerv)(unsigned, int *);
typedef void (*BindFramebuffer)(unsigned, unsigned);
typedef void (*ReadBuffer)(unsigned);
typedef void (*PixelStorei)(unsigned, int);
typedef void (*BindBuffer)(unsigned, unsigned);
typedef void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void *);

/* Reads the back buffer of the current GL context and hashes it; restores every bit of
 * state it touches, so the program draws on as if nothing had happened. */
static uint64_t hash_gl_frame(int *width, int *height)
{
    static GetIntegerv getIntegerv;
    static BindFramebuffer bindFramebuffer;
    static ReadBuffer readBuffer;
    static PixelStorei pixelStorei;
    static BindBuffer bindBuffer;
    static ReadPixels readPixels;
    static unsigned char *pixels;
    static size_t capacity;
    if (!readPixels) {
        void *from = gl_library ? gl_library : RTLD_DEFAULT;
        getIntegerv = (GetIntegerv)dlsym(from, "glGetIntegerv");
        bindFramebuffer = (BindFramebuffer)dlsym(from, "glBindFramebuffer");
        readBuffer = (ReadBuffer)dlsym(from, "glReadBuffer");
        pixelStorei = (PixelStorei)dlsym(from, "glPixelStorei");
        bindBuffer = (BindBuffer)dlsym(from, "glBindBuffer");
        readPixels = (ReadPixels)dlsym(from, "glReadPixels");
    }
    *width = *height = 0;
    if (!getIntegerv || !readPixels || !pixelStorei)
        return 0;
    int viewport[4] = {0, 0, 0, 0};
    getIntegerv(GL_VIEWPORT_, viewport);
    const int w = viewport[2], h = viewport[3];
    if (w <= 0 || h <= 0)
        return 0;
    int readFbo = 0, readBuf = 0, alignment = 4, rowLength = 0, packBuffer = 0;
    getIntegerv(GL_READ_FRAMEBUFFER_BINDING_, &readFbo);
    getIntegerv(GL_READ_BUFFER_, &readBuf);
    getIntegerv(GL_PACK_ALIGNMENT_, &alignment);
    getIntegerv(GL_PACK_ROW_LENGTH_, &rowLength);
    getIntegerv(GL_PIXEL_PACK_BUFFER_BINDING_, &packBuffer);
    if (bindFramebuffer)
        bindFramebuffer(GL_READ_FRAMEBUFFER_, 0);
    if (readBuffer)
        readBuffer(GL_BACK_);
    if (bindBuffer && packBuffer)
        bindBuffer(GL_PIXEL_PACK_BUFFER_, 0);
    pixelStorei(GL_PACK_ALIGNMENT_, 4);
    pixelStorei(GL_PACK_ROW_LENGTH_, 0);
    const size_t size = (size_t)w * h * 4;
    if (size > capacity) {
        free(pixels);
        pixels = malloc(size);
        capacity = pixels ? size : 0;
    }
    uint64_t h64 = 0;
    if (pixels) {
        readPixels(0, 0, w, h, GL_BGRA_, GL_UNSIGNED_BYTE_, pixels);
        h64 = hash_bytes(pixels, size);
        if (dump_dir)
            dump(pixels, w, h);
    }
    pixelStorei(GL_PACK_ALIGNMENT_, alignment);
    pixelStorei(GL_PACK_ROW_LENGTH_, rowLength);
    if (bindBuffer && packBuffer)
        bindBuffer(GL_PIXEL_PACK_BUFFER_, (unsigned)packBuffer);
    if (readBuffer)
        readBuffer((unsigned)readBuf);
    if (bindFramebuffer)
        bindFramebuffer(GL_READ_FRAMEBUFFER_, (unsigned)readFbo);
    *width = w;
    *height = h;
    return h64;
}

static void record(const char *function, uint64_t hash, int w, int h, int64_t hashNs)
{
    if (out_fd < 0)
        return;
    char line[256];
    const int n = snprintf(line, sizeof line, "%s %lld %lld %016llx %dx%d %lld %ld\n", function,
                           (long long)now_ns(CLOCK_BOOTTIME), (long long)now_ns(CLOCK_REALTIME),
                           (unsigned long long)hash, w, h, (long long)hashNs, (long)getpid());
    if (n > 0)
        (void)!write(out_fd, line, (size_t)n);
    ++frame_number;
}

static void stamp_gl(const char *function)
{
    if (out_fd < 0)
        return;
    const int64_t before = now_ns(CLOCK_MONOTONIC);
    int w = 0, h = 0;
    const uint64_t hash = hashing ? hash_gl_frame(&w, &h) : 0;
    record(function, hash, w, h, now_ns(CLOCK_MONOTONIC) - before);
}

void glXSwapBuffers(Display_ dpy, Drawable_ drawable)
{
    static void (*real)(Display_, Drawable_);
    if (!real)
        real = (void (*)(Display_, Drawable_))dlsym(RTLD_NEXT, "glXSwapBuffers");
    stamp_gl("glXSwapBuffers");
    real(dpy, drawable);
}

/* Wine's X11 driver opens libGL itself and finds glXSwapBuffers through it (by handle,
 * or by glXGetProcAddressARB found by handle), which passes by a preloaded definition:
 * such a lookup gets this stamping one instead. (A lookup with RTLD_NEXT made through
 * here would be resolved from this library; none of the programs measured makes one.) */
typedef void *(*GetProcAddress)(const unsigned char *);
static void (*looked_up_swap)(Display_, Drawable_);
static GetProcAddress looked_up_get_proc_address;

static void stamped_looked_up_swap(Display_ dpy, Drawable_ drawable)
{
    stamp_gl("glXSwapBuffers");
    looked_up_swap(dpy, drawable);
}

static void *stamping_swap_for(void *found)
{
    if (!found)
        return found;
    looked_up_swap = (void (*)(Display_, Drawable_))found;
    return (void *)stamped_looked_up_swap;
}

static void *looked_up_get_proc_address_stamping(const unsigned char *name)
{
    void *found = looked_up_get_proc_address(name);
    return strcmp((const char *)name, "glXSwapBuffers") == 0 ? stamping_swap_for(found) : found;
}

void *dlsym(void *handle, const char *name)
{
    static void *(*real)(void *, const char *);
    if (!real)
        real = (void *(*)(void *, const char *))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!real)
        real = (void *(*)(void *, const char *))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    void *found = real(handle, name);
    if (!found || handle == RTLD_DEFAULT || handle == RTLD_NEXT)
        return found;
    if (strcmp(name, "glXSwapBuffers") == 0) {
        gl_library = handle;
        return stamping_swap_for(found);
    }
    if (strcmp(name, "glXGetProcAddressARB") == 0 || strcmp(name, "glXGetProcAddress") == 0) {
        gl_library = handle;
        looked_up_get_proc_address = (GetProcAddress)found;
        return (void *)looked_up_get_proc_address_stamping;
    }
    return found;
}

EGLBoolean_ eglSwapBuffers(EGLDisplay_ dpy, EGLSurface_ surface)
{
    static EGLBoolean_ (*real)(EGLDisplay_, EGLSurface_);
    if (!real)
        real = (EGLBoolean_(*)(EGLDisplay_, EGLSurface_))dlsym(RTLD_NEXT, "eglSwapBuffers");
    stamp_gl("eglSwapBuffers");
    return real(dpy, surface);
}

/* The software path: Qt's xcb backing store puts its image on the window with
 * xcb_put_image or, over shared memory, xcb_shm_put_image. Only stamped (no hash: the
 * image's pixels are the program's own memory, not passed here whole). */
typedef struct {
    unsigned int sequence;
} xcb_void_cookie_t_;

xcb_void_cookie_t_ xcb_shm_put_image(void *c, uint32_t drawable, uint32_t gc, uint16_t total_width,
                                     uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                                     uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth,
                                     uint8_t format, uint8_t send_event, uint32_t shmseg, uint32_t offset)
{
    static xcb_void_cookie_t_ (*real)(void *, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                      uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    if (!real)
        real = dlsym(RTLD_NEXT, "xcb_shm_put_image");
    record("xcb_shm_put_image", 0, src_width, src_height, 0);
    return real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x, dst_y, depth,
                format, send_event, shmseg, offset);
}

xcb_void_cookie_t_ xcb_put_image(void *c, uint8_t format, uint32_t drawable, uint32_t gc, uint16_t width,
                                 uint16_t height, int16_t dst_x, int16_t dst_y, uint8_t left_pad, uint8_t depth,
                                 uint32_t data_len, const uint8_t *data)
{
    static xcb_void_cookie_t_ (*real)(void *, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, int16_t, int16_t,
                                      uint8_t, uint8_t, uint32_t, const uint8_t *);
    if (!real)
        real = dlsym(RTLD_NEXT, "xcb_put_image");
    record("xcb_put_image", 0, width, height, 0);
    return real(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}
