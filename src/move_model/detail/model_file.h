// A move model on disk: the network's shape, a description, and every
// weight by name, ended by a checksum. Our own small format rather than
// libtorch's archive, so that a loader can check the shape, the names and
// the size of every weight before it believes any of them, and so that
// weights can be stored in half precision.
//
// Layout (little-endian): the magic line "OSTRIMEL MOVE MODEL\n"; u32
// version; i32 blocks, filters, se_channels, input_planes, policy_size;
// from version 2, i32 condition, identities, bands, eras; u32 length +
// description text; from version 2, the identity table: u32 count, each a
// key and a name (u32 length + text) and a u64 count of games; u32 count
// of tensors, each u32 length + name, u32 rank, i64 per dimension, u8
// element type (1: float16, 2: float32) and its data; u64 FNV-1a of
// everything before it. Version 1 files (the first models, not told who
// moves) load as they always did.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "move_model/detail/network.h"
#include "move_model/errors.h"

namespace ostrimel::move_model::detail {

enum class Precision { Half, Single };

struct LoadedNetwork {
    PolicyNet net{nullptr};
    std::string description;
    // Row i of the identity embedding (row 0 is no one); empty for a
    // network not told who moves.
    std::vector<Identity> identities;
};

// Written to a temporary file beside `path` and renamed into place, so that
// a reader never sees half a model. Throws ModelFileError.
// A network told who moves needs its identity table, one entry per row.
void save_network(PolicyNet& net, const std::string& description, Precision precision,
                  const std::filesystem::path& path, const std::vector<Identity>& identities = {});

// Throws ModelFileError naming what is wrong: no such file, not a model,
// another version, truncated or damaged (checksum), a shape out of bounds
// or larger than the file can hold (checked before anything is built), a
// weight missing, extra, of another shape, or not a finite number.
LoadedNetwork load_network(const std::filesystem::path& path);

}  // namespace ostrimel::move_model::detail
