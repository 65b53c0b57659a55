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
constexpr std::uint32_t VERSION = 1;
constexpr std::uint8_t FLOAT16 = 1, FLOAT32 = 2;
// Far above any network this project builds; a larger file is not ours.
constexpr std::uintmax_t MAX_FILE_BYTES = 256ull << 20;
constexpr std::uint32_t MAX_NAME = 256, MAX_RANK = 8, MAX_TENSORS = 4096, MAX_DESCRIPTION = 1 << 20;

class Writer {
public:
    template <class T>
    void put(T value) {
        put_bytes(&value, sizeof(T));
    }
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

class Reader {
public:
    Reader(std::string_view data, const std::filesystem::path& path) : data_(data), path_(path) {}

    template <class T>
    T get() {
        T value;
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;
    }
    std::string get_text(std::uint32_t limit) {
        const auto size = get<std::uint32_t>();
        if (size > limit) fail(fmt::format("a text of {} bytes", size));
        return std::string(take(size), size);
    }
    const char* take(std::size_t size) {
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

std::string shape_text(const std::vector<std::int64_t>& dims) {
    return fmt::format("[{}]", fmt::join(dims, "x"));
}

// Every weight the model is made of: parameters and the normalisation's
// running statistics (its step counter is no weight and stays out).
std::map<std::string, torch::Tensor> weights_of(PolicyNet& net) {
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
                  const std::filesystem::path& path) {
    const ModelShape& shape = net->shape();
    Writer w;
    w.put_bytes(MAGIC.data(), MAGIC.size());
    w.put(VERSION);
    for (const int v : {shape.blocks, shape.filters, shape.se_channels, shape.input_planes, shape.policy_size})
        w.put(static_cast<std::int32_t>(v));
    w.put_text(description);
    const auto weights = weights_of(net);
    w.put(static_cast<std::uint32_t>(weights.size()));
    for (const auto& [name, tensor] : weights) {
        w.put_text(name);
        w.put(static_cast<std::uint32_t>(tensor.dim()));
        for (const auto d : tensor.sizes()) w.put(static_cast<std::int64_t>(d));
        const bool half = precision == Precision::Half;
        w.put(half ? FLOAT16 : FLOAT32);
        const auto stored = tensor.detach().to(torch::kCPU).to(half ? torch::kHalf : torch::kFloat).contiguous();
        w.put_bytes(stored.data_ptr(), static_cast<std::size_t>(stored.numel()) * stored.element_size());
    }
    w.put(fnv1a(w.data()));

    const std::filesystem::path partial = path.string() + fmt::format(".partial-{}", ::getpid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(w.data().data(), static_cast<std::streamsize>(w.data().size()));
        out.close();
        if (!out) throw ModelFileError(fmt::format("move model {}: cannot be written", partial.string()));
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw ModelFileError(fmt::format("move model {}: cannot be written", path.string()));
    }
}

LoadedNetwork load_network(const std::filesystem::path& path) {
    const std::string data = read_whole(path);
    Reader r(data, path);
    if (data.size() < MAGIC.size() || std::string_view(data).substr(0, MAGIC.size()) != MAGIC)
        r.fail("not a move model");
    if (data.size() < MAGIC.size() + sizeof(std::uint64_t)) r.fail("truncated");
    const std::string_view body(data.data(), data.size() - sizeof(std::uint64_t));
    std::uint64_t checksum;
    std::memcpy(&checksum, data.data() + body.size(), sizeof checksum);
    if (checksum != fnv1a(body)) r.fail("damaged or truncated (checksum)");

    Reader in(body, path);
    in.take(MAGIC.size());
    if (const auto version = in.get<std::uint32_t>(); version != VERSION)
        in.fail(fmt::format("version {}, this program reads {}", version, VERSION));
    ModelShape shape;
    shape.blocks = in.get<std::int32_t>();
    shape.filters = in.get<std::int32_t>();
    shape.se_channels = in.get<std::int32_t>();
    shape.input_planes = in.get<std::int32_t>();
    shape.policy_size = in.get<std::int32_t>();
    if (shape.input_planes != INPUT_PLANES || shape.policy_size != POLICY_SIZE)
        in.fail(fmt::format("made for {} input planes and {} moves, this program has {} and {}", shape.input_planes,
                            shape.policy_size, INPUT_PLANES, POLICY_SIZE));
    if (shape.blocks < 0 || shape.blocks > 64 || shape.filters < 1 || shape.filters > 1024 || shape.se_channels < 0 ||
        shape.se_channels > 1024)
        in.fail(fmt::format("no network of {}", shape.describe()));

    LoadedNetwork loaded{PolicyNet(shape), in.get_text(MAX_DESCRIPTION)};
    auto weights = weights_of(loaded.net);
    const auto count = in.get<std::uint32_t>();
    if (count > MAX_TENSORS) in.fail(fmt::format("{} weights", count));
    torch::NoGradGuard no_grad;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = in.get_text(MAX_NAME);
        const auto rank = in.get<std::uint32_t>();
        if (rank > MAX_RANK) in.fail(fmt::format("weight {} of rank {}", name, rank));
        std::vector<std::int64_t> dims(rank);
        for (auto& d : dims) d = in.get<std::int64_t>();
        const auto type = in.get<std::uint8_t>();
        if (type != FLOAT16 && type != FLOAT32) in.fail(fmt::format("weight {} of element type {}", name, type));
        const auto found = weights.find(name);
        if (found == weights.end()) in.fail(fmt::format("weight {} is not part of a {} network", name, shape.describe()));
        torch::Tensor& target = found->second;
        if (target.sizes().vec() != dims)
            in.fail(fmt::format("weight {} is {}, the network wants {}", name, shape_text(dims),
                                shape_text(target.sizes().vec())));
        const auto element = type == FLOAT16 ? torch::kHalf : torch::kFloat;
        const std::size_t bytes = static_cast<std::size_t>(target.numel()) * (type == FLOAT16 ? 2 : 4);
        const char* source = in.take(bytes);
        std::vector<char> aligned(source, source + bytes);
        target.copy_(torch::from_blob(aligned.data(), dims, element).to(torch::kFloat));
        weights.erase(found);
    }
    if (!weights.empty()) in.fail(fmt::format("weight {} is missing", weights.begin()->first));
    if (in.offset() != body.size()) in.fail("bytes after the last weight");
    loaded.net->eval();
    return loaded;
}

}  // namespace ostrimel::move_model::detail
