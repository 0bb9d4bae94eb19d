#pragma once

#include <string>

namespace terrakiln_preflight {

// Reads the two pipe read ends together until both have reached end of file, appending each
// one's bytes to its own buffer, so a writer that fills one pipe while the other stays quiet
// never stalls. Both descriptors are switched to non-blocking mode. Returns 0, or the errno of
// the first failed poll, fcntl or read (the buffers then hold what had arrived so far).
int drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err);

}  // namespace terrakiln_preflight
