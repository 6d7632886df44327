// Linked into the static executable only, with the linker told to send the start files'
// calls of __register_frame_info and __deregister_frame_info here (--wrap).
//
// A static executable starts with crtbeginT.o, which registers the whole .eh_frame with the
// unwinder before main. A registered table has no index, so the first exception thrown
// sorts every one of its entries before it can unwind a single frame: some twenty million
// instructions, milliseconds on every error exit. Left unregistered, the unwinder asks
// dl_iterate_phdr, which the static C library answers for the executable itself, and finds
// the frame in the sorted table of .eh_frame_hdr (--eh-frame-hdr) by binary search, as it
// does in a dynamic executable.

extern "C" {

void __wrap___register_frame_info(const void* /*begin*/, void* /*object*/) {}

void* __wrap___deregister_frame_info(const void* /*begin*/) {
    return nullptr;
}
}
