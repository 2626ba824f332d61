// Firmware image writer (formats in FirmwareImages.h).
#include "server/lib/FirmwareImages.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace kfwimage {
namespace {

// Builds a firmware image in memory from an ImageSpec and supplies the checksum and name lookups
// that go with it. writeImage checks the size, covers the whole buffer with filler, then lets one
// switch case per kind validate the revision and write that kind's fields over the filler.
// Checksums and balancing bytes are computed after the bytes they cover, so a new field has to be
// written before them. The buffer reaches the caller at the very end, which leaves the output
// untouched on failure. The helpers write at raw offsets without bounds checks and rely on the
// minimumSize test made first.
constexpr size_t kContainerHeaderBytes = 36;
constexpr size_t kBiosUnit = 512;
constexpr size_t kBiosMaxUnits = 255;  // byte 2 of the expansion ROM header
constexpr size_t kBiosPciDataOffset = 0x40;
constexpr size_t kSasLengthOffset = 12;

struct KindName {
    ImageKind kind;
    const char* name;
};
// Serves lookups in both directions, so a kind without an entry here prints as "?" and cannot be
// chosen by name.
constexpr KindName kNames[] = {
    {ImageKind::SandForce1, "sf1"}, {ImageKind::SandForce2, "sf2"}, {ImageKind::Torrand1, "torrand1"},
    {ImageKind::Torrand2, "torrand2"}, {ImageKind::QX2, "qx2"},     {ImageKind::QX3, "qx3"},
    {ImageKind::PcieBios, "pcie-bios"}, {ImageKind::SasBridge, "sas-bridge"},
};

// Stores the low byte first, whatever the byte order of the host. The caller guarantees that off +
// 1 lies inside v.
void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (size_t i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Pads the whole field first and then copies the text over it. The text must not be longer than
// the field, since the copy takes its length from s; revisionOk or a kind's own length check sees
// to that.
void putText(std::vector<uint8_t>& v, size_t off, const std::string& s, size_t field, char pad) {
    std::memset(v.data() + off, pad, field);
    std::memcpy(v.data() + off, s.data(), s.size());
}

// Filler that differs per image and holds no zero runs, so that a reader that looks
// past its field sees plausible code bytes, not a blank.
void fill(std::vector<uint8_t>& v, const ImageSpec& s) {
    // The seed depends on kind, size and revision alone, so equal specs give equal bytes on each
    // run. The broken flag is not mixed in: a flawed image differs from its good twin just in the
    // flaw and the checksums over it.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(s.kind) << 56) ^ s.size;
    for (char c : s.revision) x = (x ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Setting the low bit makes each filler byte odd and therefore never zero.
        b = static_cast<uint8_t>(x >> 24) | 0x01;
    }
}

// Ones' complement addition of two folded 16-bit values.
uint16_t add1c(uint32_t a, uint32_t b) {
    // Two 16-bit values add up to at most 0x1FFFE, so a single fold is enough: 0xFFFF + 0xFFFF
    // gives 0xFFFE + 1 = 0xFFFF.
    uint32_t s = a + b;
    s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(s);
}

// Call this after the body is final, because the checksum covers all bytes from at + 36 to the end
// of the image. The header itself is outside the sum, so writing the length and checksum does not
// disturb it.
void putContainer(std::vector<uint8_t>& v, size_t at, bool broken) {
    for (size_t i = 0; i < 4; ++i) put32(v, at + 4 * i, kContainerSignature[i]);
    const size_t body = at + kContainerHeaderBytes;
    const uint32_t len = static_cast<uint32_t>(v.size() - body);
    put32(v, at + 24, len);
    const uint16_t sum = checksum16(v.data() + body, len);
    // Flipping some bits of the right sum guarantees a mismatch, while signature and length stay
    // valid.
    put16(v, at + 16, broken ? static_cast<uint16_t>(sum ^ 0x5A5A) : sum);
}

// Sets the u16 at 0 to the checksum of the whole image, with the u16 at 2 chosen so
// that the checksum comes out as that value. Every other byte is final by now.
bool balanceWholeImage(std::vector<uint8_t>& v) {
    // Each round proposes p as the checksum and solves for the balancing word. With p = 0x1234 and
    // a rest of 0x1000, the target sum is 0xEDCB and the sum with p is 0x2234; adding the
    // complement 0xDDCB to the target gives 0xCB97. Then 0x1000 + 0x1234 + 0xCB97 = 0xEDCB, whose
    // complement is 0x1234 again.
    for (uint32_t p = 0x1234; p < 0x1234 + 64; ++p) {
        // Both words must be zero while the rest is summed, or the filler or the previous round's
        // values would be counted in.
        put16(v, 0, 0);
        put16(v, 2, 0);
        const uint16_t rest = static_cast<uint16_t>(~checksum16(v.data(), v.size()));  // folded sum of the rest
        const uint16_t target = static_cast<uint16_t>(~p);                               // the sum we need
        const uint16_t withP = add1c(rest, p);
        // Adding the complement is subtraction in ones' complement arithmetic, so this is target
        // minus withP.
        const uint16_t balance = add1c(target, static_cast<uint16_t>(~withP));
        put16(v, 0, static_cast<uint16_t>(p));
        put16(v, 2, balance);
        if (checksum16(v.data(), v.size()) == p) return true;
    }
    return false;
}

bool revisionOk(const ImageSpec& s, std::string* error) {
    // The upper limit protects the 8-byte fields that putText fills without a check of its own.
    if (s.revision.empty() || s.revision.size() > 8) {
        *error = "a firmware revision has 1 to 8 characters";
        return false;
    }
    for (char c : s.revision) {
        // In a zero-padded field a reader would stop at such a byte and see a shorter revision.
        if (c == '\0') {
            *error = "a revision holds no zero byte";
            return false;
        }
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint16_t checksum16(const uint8_t* p, size_t n, bool signedOdd) {
    int64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < n; i += 2) sum += p[i] | p[i + 1] << 8;
    // The Torrand 1 rule adds the signed value (0x80 is -128) to the running sum;
    // only a lone byte can take it below zero, and ones' complement wraps that.
    if (i < n) sum += signedOdd ? static_cast<int8_t>(p[i]) : p[i];
    if (sum < 0) sum += 0xFFFF;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Each value is the end of the furthest field written at a fixed offset, or a little more. Torrand
// 1 needs 0x200 + 80 = 592 bytes, because the WWN takes header bytes 72 to 79. A field added
// further out must raise the value here too.
size_t minimumSize(ImageKind kind) {
    switch (kind) {
    case ImageKind::SandForce1:
    case ImageKind::SandForce2: return kSandForceRevisionOffset + 8;
    case ImageKind::Torrand1: return kTorrand1HeaderOffset + 80;
    case ImageKind::Torrand2: return kTorrand2HeaderOffset + kTorrandRevisionInHeader + 8;
    case ImageKind::QX2: return kQx2ModelOffset + kQx2ModelFieldBytes;
    case ImageKind::QX3: return kQx3RevisionOffset + 8;
    case ImageKind::PcieBios: return kBiosUnit;
    case ImageKind::SasBridge: return 64;
    }
    return 0;
}

bool writeImage(const ImageSpec& s, std::vector<uint8_t>* out, std::string* error) {
    std::string scratch;
    // Later code and revisionOk write through error without testing it, so a null pointer is
    // redirected to a local string.
    if (!error) error = &scratch;
    if (!out) {
        *error = "no output";
        return false;
    }
    if (s.size < minimumSize(s.kind)) {
        *error = std::string(kindName(s.kind)) + " images hold at least " + std::to_string(minimumSize(s.kind)) +
                 " bytes";
        return false;
    }
    if (!s.stampedModel.empty() && (s.kind != ImageKind::QX2 || s.stampedModel.size() > 40)) {
        *error = "only a QX2 image takes a stamped model, of at most 40 characters";
        return false;
    }
    std::vector<uint8_t> v(s.size);
    fill(v, s);
    switch (s.kind) {
    case ImageKind::SandForce1:
    case ImageKind::SandForce2: {
        if (!revisionOk(s, error)) return false;
        std::string stored = s.revision;
        // Padding to 8 comes before the swap so that each character has a partner: "2.06" becomes
        // "2.06" and four blanks, then ".260" and four blanks.
        stored.resize(8, ' ');
        if (s.kind == ImageKind::SandForce2)
            for (size_t i = 0; i < 8; i += 2) std::swap(stored[i], stored[i + 1]);
        putText(v, kSandForceRevisionOffset, s.broken ? "" : stored, 8, ' ');
        break;
    }
    case ImageKind::Torrand1: {
        if (!revisionOk(s, error)) return false;
        const size_t h = kTorrand1HeaderOffset;
        put32(v, 0, kTorrand1Magic);
        put32(v, 12, static_cast<uint32_t>(h));
        put32(v, 28, static_cast<uint32_t>(v.size()));
        put32(v, h, kTorrand1HeaderStamp);
        std::memset(v.data() + h + 12, 0, 20);  // serial: the host patch writes the drive's
        putText(v, h + kTorrandRevisionInHeader, s.revision, 8, ' ');
        std::memset(v.data() + h + 40, 0, 16);  // model
        put16(v, h + 70, 0x0100);
        std::memset(v.data() + h + 72, 0, 8);   // WWN
        // The checksum field counts as zero in its own sum, and all other fields are already in
        // place by this point.
        put16(v, 32, 0);
        const uint16_t sum = checksum16(v.data(), v.size(), true);
        put16(v, 32, s.broken ? static_cast<uint16_t>(sum ^ 0x00FF) : sum);
        break;
    }
    case ImageKind::Torrand2: {
        if (!revisionOk(s, error)) return false;
        put32(v, 0, kTorrand2Magic);
        put32(v, 28, static_cast<uint32_t>(kTorrand2TableOffset));
        // The complement differs from the stamp in all 32 bits.
        put32(v, kTorrand2TableOffset, s.broken ? ~kTorrand2TableStamp : kTorrand2TableStamp);
        put32(v, kTorrand2TableOffset + 4, static_cast<uint32_t>(kTorrand2HeaderOffset));
        putText(v, kTorrand2HeaderOffset + kTorrandRevisionInHeader, s.revision, 8, ' ');
        break;
    }
    case ImageKind::QX2: {
        if (!revisionOk(s, error)) return false;
        putText(v, kQx2ModelOffset - 8, s.revision, 8, ' ');
        std::memset(v.data() + kQx2ModelOffset, 0, kQx2ModelFieldBytes);
        if (s.stampedModel.empty()) {
            // The length leaves out the literal's terminator; the zeros set just above already
            // fill the rest of the field.
            std::memcpy(v.data() + kQx2ModelOffset, kQx2ModelPlaceholder, sizeof kQx2ModelPlaceholder - 1);
        } else {
            std::string model = s.stampedModel;
            // Blanks fill the model to exactly 40 characters, and the 41st byte stays zero from
            // the memset.
            model.resize(40, ' ');
            std::memcpy(v.data() + kQx2ModelOffset, model.data(), 40);
        }
        // The order matters: the container checksum covers the revision and model, and the
        // whole-image checksum covers the container header. Balancing then changes just bytes 0 to
        // 3, which lie before the container at 0x40, so the container checksum stays right.
        putContainer(v, kQx2ContainerOffset, s.broken);
        if (!balanceWholeImage(v)) {
            *error = "no image checksum pair found";
            return false;
        }
        break;
    }
    case ImageKind::QX3: {
        if (!revisionOk(s, error)) return false;
        putText(v, kQx3RevisionOffset, s.revision, 8, '\0');
        // The revision at 712 lies in the container's body, so it has to be written before this
        // call.
        putContainer(v, 0, s.broken);
        break;
    }
    case ImageKind::PcieBios: {
        const std::string& r = s.revision;
        if (r.size() != 5 || !isDigit(r[0]) || r[1] != '.' || !isDigit(r[2]) || r[3] != '.' || !isDigit(r[4])) {
            *error = "a BIOS version is x.y.z with one digit each";
            return false;
        }
        bool hex = s.biosIdentifier.size() == 4;
        // A wrong length starts hex as false and the loop can't turn it true again. Passing this
        // test also means that std::stoul below gets text it can convert.
        for (char c : s.biosIdentifier) hex = hex && (isDigit(c) || (c >= 'a' && c <= 'f'));
        if (!hex) {
            *error = "a BIOS identifier is four lower-case hexadecimal digits";
            return false;
        }
        // The unit count has to fit the single header byte: 65536 bytes make 128 units, and 255
        // units are 130560 bytes.
        if (s.size % kBiosUnit || s.size / kBiosUnit > kBiosMaxUnits) {
            *error = "a BIOS image is a whole number of 512-byte units, at most 255";
            return false;
        }
        if (s.broken) {
            *error = "a BIOS image has no flaw the board refuses; give it another identifier instead";
            return false;
        }
        v[0] = 0x55;
        v[1] = 0xAA;
        v[2] = static_cast<uint8_t>(s.size / kBiosUnit);
        v[3] = 0xEB;  // short jump to the entry code
        v[4] = 0x4B;
        v[5] = 0x90;
        v[6] = static_cast<uint8_t>(r[0]);
        v[7] = 0;
        v[8] = static_cast<uint8_t>(r[2]);
        v[9] = 0;
        v[10] = static_cast<uint8_t>(r[4]);
        v[11] = 0;
        put16(v, 0x18, static_cast<uint16_t>(kBiosPciDataOffset));
        // The text is read as a number and stored low byte first, so "1a2c" becomes the bytes 2C
        // 1A.
        put16(v, kBiosIdentifierOffset, static_cast<uint16_t>(std::stoul(s.biosIdentifier, nullptr, 16)));
        const size_t d = kBiosPciDataOffset;  // PCI Firmware 3.0, 5.1.2: the PCI data structure
        std::memcpy(v.data() + d, "PCIR", 4);
        put16(v, d + 4, 0x1B4B);  // vendor
        put16(v, d + 6, 0x9235);  // device
        put16(v, d + 10, 0x18);   // structure length
        v[d + 12] = 0;            // revision
        v[d + 13] = 0x06;         // class code: mass storage controller, SATA, AHCI
        v[d + 14] = 0x06;
        v[d + 15] = 0x01;
        put16(v, d + 16, static_cast<uint16_t>(s.size / kBiosUnit));
        v[d + 20] = 0x00;  // code type: x86
        v[d + 21] = 0x80;  // last image
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < v.size(); ++i) sum = static_cast<uint8_t>(sum + v[i]);
        // Must be the last write to the image. If the other bytes sum to 0xF0 modulo 256, this
        // byte becomes 0x10 and the total wraps to 0.
        v.back() = static_cast<uint8_t>(-sum);
        break;
    }
    case ImageKind::SasBridge: {
        bool ok = s.revision.size() == 3;
        for (char c : s.revision) ok = ok && std::isalnum(static_cast<unsigned char>(c));
        if (!ok) {
            *error = "a SAS bridge revision is three letters or digits";
            return false;
        }
        std::memcpy(v.data(), "ZELTO-FW", 8);
        v[8] = 1;  // layout version
        // The explicit length of 3 matches the field, and the control characters fail a test for
        // letters or digits.
        putText(v, kSasRevisionOffset, s.broken ? std::string("\x01\x02\x03", 3) : s.revision, 3, ' ');
        put32(v, kSasLengthOffset, static_cast<uint32_t>(v.size()));
        break;
    }
    }
    *out = std::move(v);
    return true;
}

// kind may be null when the caller just wants to know whether the name exists. On false, *kind
// keeps its value.
bool kindFromName(const std::string& name, ImageKind* kind) {
    for (const auto& k : kNames) {
        if (strcasecmp(name.c_str(), k.name) == 0) {
            if (kind) *kind = k.kind;
            return true;
        }
    }
    return false;
}

const char* kindName(ImageKind kind) {
    for (const auto& k : kNames)
        if (k.kind == kind) return k.name;
    return "?";
}

// The cast relies on the enum numbering the six controller kinds 1 to 6 in family order. The
// bridge kinds, 7 and 8, are kept out by the range test.
bool kindOfFamily(int family, ImageKind* kind) {
    if (family < 1 || family > 6) return false;
    if (kind) *kind = static_cast<ImageKind>(family);
    return true;
}

}  // namespace kfwimage
