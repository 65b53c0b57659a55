/*
 * Saves a policy network to a single binary file and loads it back. The file holds a magic text, a
 * version, the network's shape, a description, the identity table, the weights by name and last a
 * checksum of all that precedes it. Saving builds the whole file in memory and puts it in place by
 * a rename; loading checks the magic and the checksum first, then the shape, and only then builds
 * a network and fills it. Both sides must agree on the order and width of every field, as nothing
 * in the file marks where one begins. A file that fails a check is refused with a ModelFileError
 * that names it.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "move_model/detail/model_file.h"
#include "platform/hash.h"
#include "platform/input_file.h"

namespace ostrimel::move_model::detail {

namespace {

constexpr std::string_view MAGIC = "OSTRIMEL MOVE MODEL\n";
constexpr std::uint32_t VERSION = 2;
constexpr std::uint32_t FIRST_VERSION = 1;  // no condition, no identity table
// Stored as one byte before each weight's data, so a reader learns the width of the elements from
// the file and not from the caller.
constexpr std::uint8_t FLOAT16 = 1, FLOAT32 = 2;
// Far above any network this project builds; a larger file is not ours.
constexpr std::uintmax_t MAX_FILE_BYTES = 256ull << 20;
// Limits on lengths and counts taken from the file, tested before memory is set aside for them.
constexpr std::uint32_t MAX_NAME = 256, MAX_RANK = 8, MAX_TENSORS = 4096, MAX_DESCRIPTION = 1 << 20;
// Bounds of a shape, well beyond any network that could answer in
// milliseconds; a header outside them is not one of ours.
constexpr int MAX_BLOCKS = 64, MAX_FILTERS = 1024, MAX_SE = 1024, MAX_CONDITION = 1024, MAX_IDENTITIES = 1 << 20,
              MAX_TABLE_ROWS = 256;
// Two texts of no characters, each a 4-byte length, and the 8-byte number of games: 16 bytes.
constexpr std::size_t IDENTITY_ENTRY_BYTES = 4 + 4 + 8;  // the least an entry takes

class Writer {
public:
    // The type of the argument decides how many bytes are written, so callers cast to the
    // fixed-width type that `load_network` reads. Bytes go out in the machine's own order.
    template <class T>
    void put(T value) {
        put_bytes(&value, sizeof(T));
    }
    // A 32-bit length, then the characters without a terminator; `get_text` reads the same form.
    void put_text(std::string_view text) {
        put(static_cast<std::uint32_t>(text.size()));
        put_bytes(text.data(), text.size());
    }
    // Grown, then copied into: g++ 12 warns falsely (-Wrestrict) of a
    // string's insert of a few bytes from outside it.
    void put_bytes(const void* bytes, std::size_t size) {
        const std::size_t at = data_.size();
        data_.resize(at + size);
        if (size > 0) std::memcpy(data_.data() + at, bytes, size);
    }
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

// Steps through bytes it does not own: the data and the path are only referred to, and both must
// outlive the reader. A read past the end throws, so callers need not check what is left.
class Reader {
public:
    Reader(std::string_view data, const std::filesystem::path& path) : data_(data), path_(path) {}

    template <class T>
    T get() {
        T value;
        // Copied instead of read through a cast pointer, because after texts of arbitrary length a
        // number may start at any address.
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;
    }
    std::string get_text(std::uint32_t limit) {
        const auto size = get<std::uint32_t>();
        // The limit is tested before the string is made, so a wrong length cannot ask for a huge
        // allocation.
        if (size > limit) fail(fmt::format("a text of {} bytes", size));
        return std::string(take(size), size);
    }
    const char* take(std::size_t size) {
        // `at_` never passes the end, so the subtraction cannot wrap, whereas `at_ + size` could
        // for a very large `size`.
        if (size > data_.size() - at_) fail("truncated");
        const char* p = data_.data() + at_;
        at_ += size;
        return p;
    }
    std::size_t offset() const { return at_; }
    [[noreturn]] void fail(const std::string& what) const {
        throw ModelFileError(fmt::format("move model {}: {}", path_.string(), what));
    }

private:
    std::string_view data_;
    std::size_t at_ = 0;
    const std::filesystem::path& path_;
};

// Dimensions 64, 3, 3 give "[64x3x3]".
std::string shape_text(const std::vector<std::int64_t>& dims) { return fmt::format("[{}]", fmt::join(dims, "x")); }

// Every weight the model is made of: parameters and the normalisation's
// running statistics (its step counter is no weight and stays out).
std::map<std::string, torch::Tensor> weights_of(PolicyNet& net) {
    // The tensors share their storage with the network, so `load_network` fills the network by
    // copying into them. The map sorts by name, which fixes the order of the weights in the file.
    std::map<std::string, torch::Tensor> weights;
    for (const auto& item : net->named_parameters()) weights[item.key()] = item.value();
    for (const auto& item : net->named_buffers())
        if (item.value().is_floating_point()) weights[item.key()] = item.value();
    return weights;
}

std::string read_whole(const std::filesystem::path& path) {
    try {
        return read_input_file(path, MAX_FILE_BYTES);
    } catch (const InputFileError& e) {
        throw ModelFileError(fmt::format("move model {}: {}", path.string(), e.reason()));
    }
}

}  // namespace

void save_network(PolicyNet& net, const std::string& description, Precision precision,
                  const std::filesystem::path& path, const std::vector<Identity>& identities) {
    // The table's rows are matched to identities by position alone, so their numbers must agree.
    // For a network without a condition the identities passed in are not written.
    const ModelShape& shape = net->shape();
    if (shape.condition > 0 && identities.size() != static_cast<std::size_t>(shape.identities))
        throw ModelFileError(fmt::format("move model {}: {} identities for a table of {} rows", path.string(),
                                         identities.size(), shape.identities));
    Writer w;
    w.put_bytes(MAGIC.data(), MAGIC.size());
    w.put(VERSION);
    // Nine 32-bit numbers in the order `load_network` reads them; a change here needs the same
    // change there and a new version.
    for (const int v : {shape.blocks, shape.filters, shape.se_channels, shape.input_planes, shape.policy_size,
                        shape.condition, shape.identities, shape.bands, shape.eras})
        w.put(static_cast<std::int32_t>(v));
    w.put_text(description);
    // Written even when it is 0, since a reader of this version always expects the count.
    w.put(static_cast<std::uint32_t>(shape.condition > 0 ? identities.size() : 0));
    if (shape.condition > 0) {
        for (const Identity& identity : identities) {
            w.put_text(identity.key);
            w.put_text(identity.name);
            // A negative number would turn into a huge one as unsigned, so it is stored as 0.
            w.put(static_cast<std::uint64_t>(std::max(0L, identity.games)));
        }
    }
    const auto weights = weights_of(net);
    w.put(static_cast<std::uint32_t>(weights.size()));
    for (const auto& [name, tensor] : weights) {
        w.put_text(name);
        w.put(static_cast<std::uint32_t>(tensor.dim()));
        for (const auto d : tensor.sizes()) w.put(static_cast<std::int64_t>(d));
        const bool half = precision == Precision::Half;
        w.put(half ? FLOAT16 : FLOAT32);
        // The raw copy below takes `numel` elements in a row from the first, which holds only for
        // a contiguous tensor in main memory. `stored` also keeps a converted copy alive until its
        // bytes are taken.
        const auto stored = tensor.detach().to(torch::kCPU).to(half ? torch::kHalf : torch::kFloat).contiguous();
        w.put_bytes(stored.data_ptr(), static_cast<std::size_t>(stored.numel()) * stored.element_size());
    }
    // The argument is computed before `put` appends anything, so the checksum covers every byte
    // before it and not itself.
    w.put(fnv1a(w.data()));

    // Written beside the target, so that the rename stays within one directory; the process number
    // keeps two programs saving the same model from sharing a partial file.
    const std::filesystem::path partial = path.string() + fmt::format(".partial-{}", ::getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(w.data().data(), static_cast<std::streamsize>(w.data().size()));
        // Buffered bytes may reach the disk only on closing, so the state is tested after it; that
        // one test covers opening, writing and closing.
        out.close();
        if (!out) throw ModelFileError(fmt::format("move model {}: cannot be written", partial.string()));
    }
    std::error_code ec;
    // The rename replaces an existing model in one step, so a reader finds either the old file or
    // the complete new one.
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw ModelFileError(fmt::format("move model {}: cannot be written", path.string()));
    }
}

LoadedNetwork load_network(const std::filesystem::path& path) {
    const std::string data = read_whole(path);
    Reader r(data, path);
    // Tested before the checksum, so that a foreign file is reported as such and not as a damaged
    // model.
    if (data.size() < MAGIC.size() || std::string_view(data).substr(0, MAGIC.size()) != MAGIC)
        r.fail("not a move model");
    // Without this the subtraction below would wrap for a file shorter than the magic and a
    // checksum together.
    if (data.size() < MAGIC.size() + sizeof(std::uint64_t)) r.fail("truncated");
    const std::string_view body(data.data(), data.size() - sizeof(std::uint64_t));
    std::uint64_t checksum;
    std::memcpy(&checksum, data.data() + body.size(), sizeof checksum);
    // A file cut short fails here too: its last eight bytes are then no longer the checksum but
    // part of the content.
    if (checksum != fnv1a(body)) r.fail("damaged or truncated (checksum)");

    // A second reader over the body alone, so that the checksum can never be read as content and
    // the offset can be compared with the body's end.
    Reader in(body, path);
    in.take(MAGIC.size());
    const auto version = in.get<std::uint32_t>();
    if (version != VERSION && version != FIRST_VERSION)
        in.fail(fmt::format("version {}, this program reads {} and {}", version, FIRST_VERSION, VERSION));
    ModelShape shape;
    shape.blocks = in.get<std::int32_t>();
    shape.filters = in.get<std::int32_t>();
    shape.se_channels = in.get<std::int32_t>();
    shape.input_planes = in.get<std::int32_t>();
    shape.policy_size = in.get<std::int32_t>();
    // Version 1 has no such fields, so they keep the defaults of ModelShape and must then pass the
    // same test as a network without a condition.
    if (version >= 2) {
        shape.condition = in.get<std::int32_t>();
        shape.identities = in.get<std::int32_t>();
        shape.bands = in.get<std::int32_t>();
        shape.eras = in.get<std::int32_t>();
    }
    if (shape.input_planes != INPUT_PLANES || shape.policy_size != POLICY_SIZE)
        in.fail(fmt::format("made for {} input planes and {} moves, this program has {} and {}", shape.input_planes,
                            shape.policy_size, INPUT_PLANES, POLICY_SIZE));
    // Either there is no condition and all tables are empty, or there is one and every table has
    // its rows; a condition also requires squeeze channels (`se_channels`) above 0.
    const bool tables_fit = shape.condition == 0
                                ? shape.identities == 0 && shape.bands == 0 && shape.eras == 0
                                : shape.se_channels > 0 && shape.identities >= 1 &&
                                      shape.identities <= MAX_IDENTITIES && shape.bands == BANDS && shape.eras == ERAS;
    // These bounds come before `weight_count`, so the number of weights is computed only from
    // values within range.
    if (shape.blocks < 0 || shape.blocks > MAX_BLOCKS || shape.filters < 1 || shape.filters > MAX_FILTERS ||
        shape.se_channels < 0 || shape.se_channels > MAX_SE || shape.condition < 0 || shape.condition > MAX_CONDITION ||
        !tables_fit || shape.bands > MAX_TABLE_ROWS)
        in.fail(fmt::format("no network of {} (bands {}, eras {})", shape.describe(), shape.bands, shape.eras));
    // Every weight takes at least two bytes: a header that declares more
    // than the file holds is refused before a network of its size is built.
    const auto least_bytes = static_cast<std::uintmax_t>(shape.weight_count()) * 2;
    if (least_bytes > body.size())
        in.fail(fmt::format("a {} network needs at least {} bytes of weights, the file has {} bytes", shape.describe(),
                            least_bytes, data.size()));

    LoadedNetwork loaded;
    loaded.description = in.get_text(MAX_DESCRIPTION);
    if (version >= 2) {
        const auto count = in.get<std::uint32_t>();
        // The count repeats what the shape already says, and a difference means that the two do
        // not belong together.
        if (count != static_cast<std::uint32_t>(shape.condition > 0 ? shape.identities : 0))
            in.fail(fmt::format("an identity table of {} for {} rows", count, shape.identities));
        // With 160 bytes left, 11 entries of at least 16 bytes cannot fit, so the count is refused
        // before `reserve` acts on it.
        if (static_cast<std::uintmax_t>(count) * IDENTITY_ENTRY_BYTES > body.size() - in.offset())
            in.fail(fmt::format("an identity table of {} players in {} bytes", count, data.size()));
        loaded.identities.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Identity identity;
            identity.key = in.get_text(MAX_NAME);
            identity.name = in.get_text(MAX_NAME);
            // Capped at 2 to the power 40, so that a value beyond the range of a signed number
            // does not turn negative.
            identity.games = static_cast<long>(std::min<std::uint64_t>(in.get<std::uint64_t>(), 1ull << 40));
            loaded.identities.push_back(std::move(identity));
        }
    }
    loaded.net = PolicyNet(shape);
    // The list of weights still to be filled: each one read is struck off, and the list must be
    // empty at the end.
    auto weights = weights_of(loaded.net);
    const auto count = in.get<std::uint32_t>();
    if (count > MAX_TENSORS) in.fail(fmt::format("{} weights", count));
    // The network's parameters require gradients, and PyTorch refuses to copy into such tensors in
    // place while gradients are recorded.
    torch::NoGradGuard no_grad;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = in.get_text(MAX_NAME);
        const auto rank = in.get<std::uint32_t>();
        if (rank > MAX_RANK) in.fail(fmt::format("weight {} of rank {}", name, rank));
        std::vector<std::int64_t> dims(rank);
        for (auto& d : dims) d = in.get<std::int64_t>();
        const auto type = in.get<std::uint8_t>();
        if (type != FLOAT16 && type != FLOAT32) in.fail(fmt::format("weight {} of element type {}", name, type));
        // A name that comes twice is refused here as well, because its first appearance removed it
        // from the map.
        const auto found = weights.find(name);
        if (found == weights.end())
            in.fail(fmt::format("weight {} is not part of a {} network", name, shape.describe()));
        torch::Tensor& target = found->second;
        // Once the shapes agree, the size in bytes below comes from the network's own tensor and
        // not from dimensions in the file, whose product might overflow.
        if (target.sizes().vec() != dims)
            in.fail(fmt::format("weight {} is {}, the network wants {}", name, shape_text(dims),
                                shape_text(target.sizes().vec())));
        const auto element = type == FLOAT16 ? torch::kHalf : torch::kFloat;
        const std::size_t bytes = static_cast<std::size_t>(target.numel()) * (type == FLOAT16 ? 2 : 4);
        const char* source = in.take(bytes);
        // The weight may start at an odd address in the file, so its bytes move to storage aligned
        // for floats. `from_blob` does not take ownership, so this buffer has to live until
        // `copy_` is done.
        std::vector<char> aligned(source, source + bytes);
        target.copy_(torch::from_blob(aligned.data(), dims, element).to(torch::kFloat));
        // A NaN or an infinity would spread through every policy it touches.
        if (!torch::isfinite(target).all().item<bool>()) in.fail(fmt::format("weight {} is not a finite number", name));
        weights.erase(found);
    }
    // Without this a weight absent from the file would silently keep the value the network was
    // constructed with. The first missing name in alphabetical order is reported.
    if (!weights.empty()) in.fail(fmt::format("weight {} is missing", weights.begin()->first));
    if (in.offset() != body.size()) in.fail("bytes after the last weight");
    // In evaluation mode normalisation uses the running statistics just loaded instead of those of
    // the current batch.
    loaded.net->eval();
    return loaded;
}

}  // namespace ostrimel::move_model::detail
