#include "platform/segmentation/SegmentationNetwork.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvara::segmentation {

namespace {

// Activations that fade towards zero pass through subnormal values, which x86 processors compute
// many times slower; the model's results do not depend on them, so they count as zero while it
// runs (the caller's setting is put back after).
class FlushSubnormals {
public:
    FlushSubnormals()
    {
#if defined(__SSE__)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | 0x8040); // flush to zero, denormals are zero
#endif
    }
    ~FlushSubnormals()
    {
#if defined(__SSE__)
        _mm_setcsr(m_saved);
#endif
    }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

private:
    unsigned m_saved = 0;
};

constexpr std::uint32_t kMaxCount = 100000;           // tensors, operators, buffers
constexpr std::uint64_t kMaxTensorValues = 1u << 24;  // one tensor
constexpr std::uint64_t kMaxWorkingValues = 1u << 26; // all working buffers together

// Offsets into a flatbuffer, each checked against the end before it is read; a bad one marks the
// whole file damaged and reads as zero, so the reader never leaves the bytes it was given.
class Flat {
public:
    explicit Flat(QByteArrayView bytes) : m_bytes(bytes) {}
    bool damaged() const { return m_damaged; }
    std::uint64_t size() const { return std::uint64_t(m_bytes.size()); }

    template <typename T>
    T get(std::uint64_t pos)
    {
        T value{};
        if (pos > size() || size() - pos < sizeof(T)) {
            m_damaged = true;
            return value;
        }
        std::memcpy(&value, m_bytes.data() + pos, sizeof(T));
        return value;
    }

    struct Table {
        std::uint64_t pos = 0;
        std::uint64_t vtable = 0;
        std::uint16_t vtableSize = 0;
        bool present = false;
    };

    Table table(std::uint64_t pos)
    {
        const std::int64_t vtable = std::int64_t(pos) - get<std::int32_t>(pos);
        if (m_damaged || vtable < 0 || std::uint64_t(vtable) + 4 > size()) {
            m_damaged = true;
            return {};
        }
        const auto vtableSize = get<std::uint16_t>(std::uint64_t(vtable));
        if (vtableSize < 4 || vtableSize % 2 != 0 || std::uint64_t(vtable) + vtableSize > size()) {
            m_damaged = true;
            return {};
        }
        return {pos, std::uint64_t(vtable), vtableSize, true};
    }

    // The position of field `index`, or 0 when the table leaves it out.
    std::uint64_t field(const Table& t, int index)
    {
        if (!t.present || 4 + 2 * std::uint64_t(index) + 2 > t.vtableSize)
            return 0;
        const auto offset = get<std::uint16_t>(t.vtable + 4 + 2 * std::uint64_t(index));
        return offset == 0 ? 0 : t.pos + offset;
    }

    template <typename T>
    T scalar(const Table& t, int index, T fallback)
    {
        const std::uint64_t p = field(t, index);
        return p == 0 ? fallback : get<T>(p);
    }

    std::uint64_t follow(std::uint64_t pos) { return pos + get<std::uint32_t>(pos); }

    Table subTable(const Table& t, int index)
    {
        const std::uint64_t p = field(t, index);
        return p == 0 ? Table{} : table(follow(p));
    }

    struct Vector {
        std::uint64_t start = 0;
        std::uint32_t count = 0;
    };

    Vector vector(const Table& t, int index, std::uint64_t elementSize)
    {
        const std::uint64_t p = field(t, index);
        if (p == 0)
            return {};
        const std::uint64_t at = follow(p);
        const auto count = get<std::uint32_t>(at);
        if (m_damaged || at + 4 > size() || count > (size() - at - 4) / elementSize) {
            m_damaged = true;
            return {};
        }
        return {at + 4, count};
    }

    Table element(const Vector& v, std::uint32_t k) { return table(follow(v.start + 4 * std::uint64_t(k))); }

    std::vector<std::int32_t> ints(const Table& t, int index)
    {
        const Vector v = vector(t, index, 4);
        std::vector<std::int32_t> out(v.count);
        for (std::uint32_t k = 0; k < v.count; ++k)
            out[k] = get<std::int32_t>(v.start + 4 * std::uint64_t(k));
        return out;
    }

    QByteArrayView bytes(const Vector& v) const
    {
        return m_bytes.sliced(qsizetype(v.start), qsizetype(v.count));
    }

private:
    QByteArrayView m_bytes;
    bool m_damaged = false;
};

enum Builtin : int {
    opAdd = 0,
    opAveragePool = 1,
    opConv = 3,
    opDepthwise = 4,
    opDequantize = 6,
    opLogistic = 14,
    opMul = 18,
    opRelu = 19,
    opResizeBilinear = 23,
    opCustom = 32,
    opMean = 40,
    opHardSwish = 117,
};

enum TensorType : int { typeFloat32 = 0, typeFloat16 = 1, typeInt32 = 2 };

struct TensorInfo {
    std::vector<std::int32_t> dims;
    int type = 0;
    bool constant = false;
    std::vector<float> values;       // float constants
    std::vector<std::int32_t> ints;  // int32 constants
    int slot = -1;                   // working buffer of a computed tensor
};

Error unsupported(const QString& what)
{
    return Error(ErrorKind::unsupported, QStringLiteral("The segmentation model uses %1, which is not supported.").arg(what));
}

Error damaged(const QString& what)
{
    return Error(ErrorKind::unreadable, QStringLiteral("The segmentation model is damaged: %1.").arg(what));
}

std::optional<Shape> imageShape(const TensorInfo& t)
{
    if (t.dims.size() != 4 || t.dims[0] != 1 || t.dims[1] < 1 || t.dims[2] < 1 || t.dims[3] < 1)
        return std::nullopt;
    return Shape{t.dims[1], t.dims[2], t.dims[3]};
}

std::optional<Activation> activationOf(int code)
{
    switch (code) {
    case 0:
        return Activation::none;
    case 1:
        return Activation::relu;
    case 3:
        return Activation::relu6;
    default:
        return std::nullopt;
    }
}

} // namespace

struct SegmentationNetwork::Operation {
    enum class Kind { conv, depthwise, transposeConv, add, multiply, average, resize, relu, hardSwish, logistic };
    Kind kind = Kind::relu;
    int input = -1;  // tensor indices
    int second = -1; // the other operand of add and multiply
    int output = -1;
    Shape inShape;
    Shape secondShape;
    Shape outShape;
    ConvWeights conv;
    std::vector<float> weights;
    std::vector<float> bias;
    int kernelHeight = 0;
    int kernelWidth = 0;
    int outChannels = 0;
    Stride stride;
    Padding padding = Padding::same;
    Activation activation = Activation::none;
    bool alignCorners = false;
    bool halfPixelCentres = false;
};

struct SegmentationNetwork::Impl {
    std::vector<TensorInfo> tensors;
    std::vector<Operation> operations;
    std::vector<std::size_t> slotSizes;
    int input = -1;
    int output = -1;
};

SegmentationNetwork::SegmentationNetwork() : m_impl(std::make_unique<Impl>()) {}
SegmentationNetwork::~SegmentationNetwork() = default;

Result<std::shared_ptr<const SegmentationNetwork>> SegmentationNetwork::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() < 8 || QByteArrayView(bytes.data() + 4, 4) != QByteArrayView("TFL3"))
        return Error(ErrorKind::unreadable, QStringLiteral("The file is not a segmentation model."));
    Flat f(bytes);
    const Flat::Table model = f.table(f.get<std::uint32_t>(0));

    // Operator codes: the newer 32-bit code wins over the old 8-bit one when it is larger.
    struct Code {
        int builtin = 0;
        QByteArray custom;
    };
    std::vector<Code> codes;
    const Flat::Vector codeList = f.vector(model, 1, 4);
    if (codeList.count > kMaxCount)
        return damaged(QStringLiteral("too many operator codes"));
    for (std::uint32_t k = 0; k < codeList.count && !f.damaged(); ++k) {
        const Flat::Table c = f.element(codeList, k);
        Code code;
        code.builtin = std::max<int>(f.scalar<std::int8_t>(c, 0, 0), f.scalar<std::int32_t>(c, 3, 0));
        const Flat::Vector name = f.vector(c, 1, 1);
        if (!f.damaged())
            code.custom = f.bytes(name).toByteArray();
        codes.push_back(std::move(code));
    }

    const Flat::Vector bufferList = f.vector(model, 4, 4);
    const Flat::Vector subgraphs = f.vector(model, 2, 4);
    if (f.damaged())
        return damaged(QStringLiteral("its index points outside the file"));
    if (subgraphs.count != 1)
        return unsupported(QStringLiteral("%1 subgraphs").arg(subgraphs.count));
    if (bufferList.count > kMaxCount)
        return damaged(QStringLiteral("too many buffers"));
    const Flat::Table graph = f.element(subgraphs, 0);

    std::shared_ptr<SegmentationNetwork> network(new SegmentationNetwork());
    Impl& impl = *network->m_impl;
    auto& tensors = impl.tensors;

    const Flat::Vector tensorList = f.vector(graph, 0, 4);
    if (tensorList.count > kMaxCount)
        return damaged(QStringLiteral("too many tensors"));
    for (std::uint32_t k = 0; k < tensorList.count && !f.damaged(); ++k) {
        const Flat::Table t = f.element(tensorList, k);
        TensorInfo info;
        info.dims = f.ints(t, 0);
        info.type = f.scalar<std::int8_t>(t, 1, 0);
        std::uint64_t values = 1;
        if (info.dims.size() > 4)
            return unsupported(QStringLiteral("a tensor of %1 dimensions").arg(info.dims.size()));
        for (const std::int32_t d : info.dims) {
            if (d < 1)
                return damaged(QStringLiteral("a tensor has an empty dimension"));
            values *= std::uint64_t(d);
            if (values > kMaxTensorValues)
                return Error(ErrorKind::tooLarge, QStringLiteral("The segmentation model has a tensor too large to use."));
        }
        const auto bufferIndex = f.scalar<std::uint32_t>(t, 2, 0);
        if (bufferIndex >= bufferList.count && bufferIndex != 0)
            return damaged(QStringLiteral("a tensor names a missing buffer"));
        QByteArrayView data;
        if (bufferIndex != 0) {
            const Flat::Table buffer = f.element(bufferList, bufferIndex);
            if (f.scalar<std::uint64_t>(buffer, 1, 0) != 0)
                return unsupported(QStringLiteral("weights stored outside the flatbuffer"));
            const Flat::Vector v = f.vector(buffer, 0, 1);
            if (!f.damaged())
                data = f.bytes(v);
        }
        if (!data.isEmpty()) {
            info.constant = true;
            const std::uint64_t width = info.type == typeFloat16 ? 2 : 4;
            if (info.type != typeFloat32 && info.type != typeFloat16 && info.type != typeInt32)
                return unsupported(QStringLiteral("constants of type %1").arg(info.type));
            if (std::uint64_t(data.size()) != values * width)
                return damaged(QStringLiteral("a constant's size does not match its shape"));
            for (std::uint64_t i = 0; i < values; ++i) {
                if (info.type == typeFloat32) {
                    float v;
                    std::memcpy(&v, data.data() + 4 * i, 4);
                    info.values.push_back(v);
                } else if (info.type == typeFloat16) {
                    std::uint16_t h;
                    std::memcpy(&h, data.data() + 2 * i, 2);
                    info.values.push_back(halfToFloat(h));
                } else {
                    std::int32_t v;
                    std::memcpy(&v, data.data() + 4 * i, 4);
                    info.ints.push_back(v);
                }
            }
        } else if (info.type != typeFloat32) {
            return unsupported(QStringLiteral("computed tensors of type %1").arg(info.type));
        }
        tensors.push_back(std::move(info));
    }
    const std::vector<std::int32_t> inputs = f.ints(graph, 1);
    const std::vector<std::int32_t> outputs = f.ints(graph, 2);
    const Flat::Vector operatorList = f.vector(graph, 3, 4);
    if (f.damaged())
        return damaged(QStringLiteral("its index points outside the file"));
    if (inputs.size() != 1 || outputs.size() != 1)
        return unsupported(QStringLiteral("%1 inputs and %2 outputs").arg(inputs.size()).arg(outputs.size()));
    if (operatorList.count > kMaxCount)
        return damaged(QStringLiteral("too many operators"));
    const auto validIndex = [&](std::int32_t i) { return i >= 0 && std::size_t(i) < tensors.size(); };
    if (!validIndex(inputs[0]) || !validIndex(outputs[0]))
        return damaged(QStringLiteral("an input or output names a missing tensor"));
    impl.input = inputs[0];
    impl.output = outputs[0];
    const auto input = imageShape(tensors[std::size_t(impl.input)]);
    const auto output = imageShape(tensors[std::size_t(impl.output)]);
    if (!input || input->channels != 3 || tensors[std::size_t(impl.input)].constant)
        return unsupported(QStringLiteral("an input that is not one RGB picture"));
    if (!output || output->channels != 1 || output->height != input->height || output->width != input->width)
        return unsupported(QStringLiteral("an output that is not one mask of the input's size"));
    network->m_inputShape = *input;
    network->m_outputShape = *output;

    // Which tensors hold values so far: constants and the input; each operation must read only
    // those and write a tensor nothing has written yet.
    std::vector<bool> ready(tensors.size());
    for (std::size_t i = 0; i < tensors.size(); ++i)
        ready[i] = tensors[i].constant;
    ready[std::size_t(impl.input)] = true;

    for (std::uint32_t k = 0; k < operatorList.count; ++k) {
        const Flat::Table op = f.element(operatorList, k);
        const auto codeIndex = f.scalar<std::uint32_t>(op, 0, 0);
        const std::vector<std::int32_t> ins = f.ints(op, 1);
        const std::vector<std::int32_t> outs = f.ints(op, 2);
        const Flat::Table options = f.subTable(op, 4);
        const Flat::Vector customOptions = f.vector(op, 5, 1);
        if (f.damaged())
            return damaged(QStringLiteral("an operator points outside the file"));
        if (codeIndex >= codes.size())
            return damaged(QStringLiteral("an operator names a missing code"));
        const Code& code = codes[codeIndex];
        if (outs.size() != 1 || !validIndex(outs[0]) || ready[std::size_t(outs[0])])
            return damaged(QStringLiteral("an operator's output is not a new tensor"));
        for (const std::int32_t i : ins)
            if (i != -1 && (!validIndex(i) || !ready[std::size_t(i)]))
                return damaged(QStringLiteral("an operator reads a tensor not yet computed"));
        TensorInfo& out = tensors[std::size_t(outs[0])];
        const auto in = [&](std::size_t n) -> TensorInfo* {
            return n < ins.size() && ins[n] >= 0 ? &tensors[std::size_t(ins[n])] : nullptr;
        };
        const QString opName = code.builtin == opCustom ? QString::fromUtf8(code.custom) : QString::number(code.builtin);
        const Error mismatch = damaged(QStringLiteral("the shapes of operation %1 do not fit").arg(opName));

        if (code.builtin == opDequantize) {
            // Half-precision weights widened once, here.
            TensorInfo* source = in(0);
            if (!source || !source->constant || source->type != typeFloat16 || out.type != typeFloat32
                || source->dims != out.dims)
                return unsupported(QStringLiteral("dequantising anything but constant half-precision weights"));
            out.constant = true;
            out.values = source->values;
            ready[std::size_t(outs[0])] = true;
            continue;
        }
        if (out.constant)
            return damaged(QStringLiteral("an operator writes a constant"));

        Operation o;
        o.output = outs[0];
        const auto x = in(0) ? imageShape(*in(0)) : std::nullopt;
        const auto y = imageShape(out);
        if (!x || !y || in(0)->constant)
            return mismatch;
        o.input = ins[0];
        o.inShape = *x;
        o.outShape = *y;
        const auto fusedActivation = [&](int field) -> std::optional<Activation> {
            return activationOf(f.scalar<std::int8_t>(options, field, 0));
        };
        const auto constantFloats = [&](TensorInfo* t, std::size_t dims) {
            return t && t->constant && t->type != typeInt32 && t->dims.size() == dims;
        };
        const auto readPadding = [&](int field) -> std::optional<Padding> {
            const int p = f.scalar<std::int8_t>(options, field, 0);
            return p == 0 ? std::optional(Padding::same) : p == 1 ? std::optional(Padding::valid) : std::nullopt;
        };
        const auto strideOk = [](Stride s) { return s.x >= 1 && s.x <= 4 && s.y >= 1 && s.y <= 4; };
        const auto kernelOk = [&](int kh, int kw) { return kh >= 1 && kh <= 15 && kw >= 1 && kw <= 15; };

        switch (code.builtin) {
        case opConv:
        case opDepthwise: {
            TensorInfo* filter = in(1);
            TensorInfo* bias = in(2);
            if (!constantFloats(filter, 4) || !constantFloats(bias, 1))
                return mismatch;
            const auto padding = readPadding(0);
            o.stride = Stride{f.scalar<std::int32_t>(options, 2, 1), f.scalar<std::int32_t>(options, 1, 1)};
            const bool depthwise = code.builtin == opDepthwise;
            const auto activation = fusedActivation(depthwise ? 4 : 3);
            const int dilationW = f.scalar<std::int32_t>(options, depthwise ? 5 : 4, 1);
            const int dilationH = f.scalar<std::int32_t>(options, depthwise ? 6 : 5, 1);
            if (!padding || !activation || !strideOk(o.stride) || dilationW != 1 || dilationH != 1)
                return unsupported(QStringLiteral("a convolution's options"));
            if (depthwise && f.scalar<std::int32_t>(options, 3, 1) != 1)
                return unsupported(QStringLiteral("a depth multiplier other than 1"));
            o.padding = *padding;
            o.activation = *activation;
            const auto& d = filter->dims;
            o.kernelHeight = d[1];
            o.kernelWidth = d[2];
            const int outChannels = depthwise ? d[3] : d[0];
            const bool filterFits = depthwise ? d[0] == 1 && d[3] == x->channels : d[3] == x->channels;
            if (!filterFits || !kernelOk(d[1], d[2]) || bias->dims[0] != outChannels || y->channels != outChannels)
                return mismatch;
            const Window wy = windowAlong(x->height, d[1], o.stride.y, o.padding);
            const Window wx = windowAlong(x->width, d[2], o.stride.x, o.padding);
            if (wy.outLength != y->height || wx.outLength != y->width)
                return mismatch;
            if (depthwise) {
                o.kind = Operation::Kind::depthwise;
                o.weights = filter->values;
                o.bias = bias->values;
            } else {
                o.kind = Operation::Kind::conv;
                o.conv = convWeightsFromOhwi(filter->values, d[0], d[1], d[2], d[3], bias->values);
            }
            break;
        }
        case opCustom: {
            if (code.custom != "Convolution2DTransposeBias")
                return unsupported(QStringLiteral("the custom operation \"%1\"").arg(opName));
            TensorInfo* filter = in(1);
            TensorInfo* bias = in(2);
            if (!constantFloats(filter, 4) || !constantFloats(bias, 1) || customOptions.count < 12)
                return mismatch;
            std::int32_t params[3];
            std::memcpy(params, f.bytes(customOptions).data(), sizeof params);
            // The options are the runtime's padding (1 same, 2 valid) and the strides.
            if (params[0] != 1 && params[0] != 2)
                return unsupported(QStringLiteral("a transposed convolution's padding"));
            o.padding = params[0] == 1 ? Padding::same : Padding::valid;
            o.stride = Stride{params[2], params[1]};
            const auto& d = filter->dims;
            if (!strideOk(o.stride) || !kernelOk(d[1], d[2]) || d[3] != x->channels || bias->dims[0] != d[0]
                || y->channels != d[0])
                return mismatch;
            const auto length = [&](int in, int k, int s) { return o.padding == Padding::same ? in * s : (in - 1) * s + k; };
            if (length(x->height, d[1], o.stride.y) != y->height || length(x->width, d[2], o.stride.x) != y->width)
                return mismatch;
            o.kind = Operation::Kind::transposeConv;
            o.kernelHeight = d[1];
            o.kernelWidth = d[2];
            o.outChannels = d[0];
            o.weights = filter->values;
            o.bias = bias->values;
            break;
        }
        case opAdd:
        case opMul: {
            TensorInfo* b = in(1);
            const auto bShape = b ? imageShape(*b) : std::nullopt;
            const auto activation = fusedActivation(0);
            if (!activation)
                return unsupported(QStringLiteral("an addition's or product's activation"));
            if (!bShape || b->constant)
                return mismatch;
            o.second = ins[1];
            o.secondShape = *bShape;
            // The smaller operand, one value per channel, is broadcast; put it second.
            if (o.inShape != o.secondShape && o.inShape.height == 1 && o.inShape.width == 1) {
                std::swap(o.input, o.second);
                std::swap(o.inShape, o.secondShape);
            }
            const bool perChannel = o.secondShape.height == 1 && o.secondShape.width == 1
                                    && o.secondShape.channels == o.inShape.channels;
            if ((o.secondShape != o.inShape && !perChannel) || o.outShape != o.inShape)
                return mismatch;
            o.kind = code.builtin == opAdd ? Operation::Kind::add : Operation::Kind::multiply;
            o.activation = *activation;
            break;
        }
        case opAveragePool: {
            const auto padding = readPadding(0);
            const int fw = f.scalar<std::int32_t>(options, 3, 0);
            const int fh = f.scalar<std::int32_t>(options, 4, 0);
            if (padding != Padding::valid || fw != x->width || fh != x->height || fusedActivation(5) != Activation::none)
                return unsupported(QStringLiteral("average pooling over less than the whole picture"));
            if (*y != Shape{1, 1, x->channels})
                return mismatch;
            o.kind = Operation::Kind::average;
            break;
        }
        case opMean: {
            TensorInfo* axes = in(1);
            if (!axes || !axes->constant || axes->type != typeInt32 || axes->ints != std::vector<std::int32_t>{1, 2}
                || f.scalar<std::uint8_t>(options, 0, 0) == 0)
                return unsupported(QStringLiteral("a mean over anything but the whole picture"));
            if (*y != Shape{1, 1, x->channels})
                return mismatch;
            o.kind = Operation::Kind::average;
            break;
        }
        case opResizeBilinear: {
            TensorInfo* size = in(1);
            if (!size || !size->constant || size->type != typeInt32 || size->ints.size() != 2
                || size->ints[0] != y->height || size->ints[1] != y->width || y->channels != x->channels)
                return mismatch;
            o.kind = Operation::Kind::resize;
            o.alignCorners = f.scalar<std::uint8_t>(options, 2, 0) != 0;
            o.halfPixelCentres = f.scalar<std::uint8_t>(options, 3, 0) != 0;
            if (o.alignCorners && o.halfPixelCentres)
                return unsupported(QStringLiteral("resizing with both corner alignments"));
            break;
        }
        case opRelu:
        case opHardSwish:
        case opLogistic:
            if (*x != *y)
                return mismatch;
            o.kind = code.builtin == opRelu        ? Operation::Kind::relu
                     : code.builtin == opHardSwish ? Operation::Kind::hardSwish
                                                   : Operation::Kind::logistic;
            break;
        default:
            return unsupported(QStringLiteral("operation %1").arg(opName));
        }
        if (f.damaged())
            return damaged(QStringLiteral("an operator's options point outside the file"));
        ready[std::size_t(outs[0])] = true;
        impl.operations.push_back(std::move(o));
    }
    if (!ready[std::size_t(impl.output)] || tensors[std::size_t(impl.output)].constant)
        return damaged(QStringLiteral("nothing computes its output"));

    // Working buffers: a tensor's buffer is free again after its last reader, and a free buffer
    // large enough is taken before a new one is made. Outputs are placed before inputs are freed,
    // so no operation writes what it reads.
    std::vector<std::size_t> lastUse(tensors.size(), 0);
    for (std::size_t k = 0; k < impl.operations.size(); ++k)
        for (const int t : {impl.operations[k].input, impl.operations[k].second})
            if (t >= 0)
                lastUse[std::size_t(t)] = k;
    lastUse[std::size_t(impl.output)] = impl.operations.size();
    std::vector<int> freeSlots;
    std::uint64_t working = 0;
    const auto place = [&](int tensor, std::size_t values) {
        auto best = freeSlots.end();
        for (auto it = freeSlots.begin(); it != freeSlots.end(); ++it)
            if (impl.slotSizes[std::size_t(*it)] >= values
                && (best == freeSlots.end() || impl.slotSizes[std::size_t(*it)] < impl.slotSizes[std::size_t(*best)]))
                best = it;
        if (best != freeSlots.end()) {
            tensors[std::size_t(tensor)].slot = *best;
            freeSlots.erase(best);
            return;
        }
        tensors[std::size_t(tensor)].slot = int(impl.slotSizes.size());
        impl.slotSizes.push_back(values);
        working += values;
    };
    place(impl.input, network->m_inputShape.count());
    for (std::size_t k = 0; k < impl.operations.size(); ++k) {
        const Operation& o = impl.operations[k];
        place(o.output, o.outShape.count());
        for (const int t : {o.input, o.second})
            if (t >= 0 && lastUse[std::size_t(t)] == k
                && std::find(freeSlots.begin(), freeSlots.end(), tensors[std::size_t(t)].slot) == freeSlots.end())
                freeSlots.push_back(tensors[std::size_t(t)].slot);
        if (working > kMaxWorkingValues)
            return Error(ErrorKind::tooLarge, QStringLiteral("The segmentation model needs too much memory."));
    }
    return std::shared_ptr<const SegmentationNetwork>(std::move(network));
}

SegmentationNetwork::Runner::Runner(std::shared_ptr<const SegmentationNetwork> network) : m_network(std::move(network))
{
    for (const std::size_t size : m_network->m_impl->slotSizes)
        m_slots.emplace_back(size);
}

std::span<const float> SegmentationNetwork::Runner::run(std::span<const float> input)
{
    const FlushSubnormals flush;
    const Impl& impl = *m_network->m_impl;
    const auto buffer = [&](int tensor) -> std::span<float> {
        const TensorInfo& t = impl.tensors[std::size_t(tensor)];
        return std::span<float>(m_slots[std::size_t(t.slot)]);
    };
    const std::span<float> in = buffer(impl.input);
    std::copy_n(input.begin(), std::min(input.size(), m_network->m_inputShape.count()), in.begin());
    for (const Operation& o : impl.operations) {
        const std::span<const float> x = buffer(o.input).first(o.inShape.count());
        const std::span<float> y = buffer(o.output).first(o.outShape.count());
        using K = Operation::Kind;
        switch (o.kind) {
        case K::conv:
            conv2d(x, o.inShape, o.conv, o.stride, o.padding, o.activation, y, o.outShape);
            break;
        case K::depthwise:
            depthwiseConv2d(x, o.inShape, o.weights, o.kernelHeight, o.kernelWidth, o.bias, o.stride, o.padding,
                            o.activation, y, o.outShape);
            break;
        case K::transposeConv:
            transposeConv2dBias(x, o.inShape, o.weights, o.outChannels, o.kernelHeight, o.kernelWidth, o.bias, o.stride,
                                o.padding, y, o.outShape);
            break;
        case K::add:
            add(x, o.inShape, buffer(o.second), o.secondShape, o.activation, y);
            break;
        case K::multiply:
            multiply(x, o.inShape, buffer(o.second), o.secondShape, o.activation, y);
            break;
        case K::average:
            globalAverage(x, o.inShape, y);
            break;
        case K::resize:
            resizeBilinear(x, o.inShape, y, o.outShape, o.alignCorners, o.halfPixelCentres);
            break;
        case K::relu:
            relu(x, y);
            break;
        case K::hardSwish:
            hardSwish(x, y);
            break;
        case K::logistic:
            logistic(x, y);
            break;
        }
    }
    return buffer(impl.output).first(m_network->m_outputShape.count());
}

} // namespace kelvara::segmentation
