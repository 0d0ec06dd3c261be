/*
 * Brings file names of arbitrary bytes into QString without losing the bytes that are not UTF-8.
 * Valid runs are decoded as usual, and each other byte is kept as one code unit in the
 * low-surrogate range. Both validity checks rest on one search for surrogates without a partner,
 * and ParaExibir writes such surrogates out as hex so that the name can be shown.
 */
#include "engine/arquivos/NomeBruto.h"

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t KBaseEscape = 0xDC00; // byte B (0x80..0xFF) <-> U+DC00 + B

bool EhEscape(char16_t AC)
{
    return AC >= KBaseEscape + 0x80 && AC <= KBaseEscape + 0xFF;
}

// Length of the valid UTF-8 sequence at AP (AFim past the end), or 0.
int SequenciaValida(const unsigned char *AP, const unsigned char *AFim)
{
    const unsigned char B = AP[0];
    int N = 0;
    char32_t Min = 0, Cp = 0;
    if (B < 0x80)
        return 1;
    // Min is the smallest code point that needs N bytes. E0 80 80 decodes to 0, below 0x800, and
    // is refused at the end as overlong.
    if (B >= 0xC2 && B <= 0xDF) {
        N = 2;
        Min = 0x80;
        Cp = B & 0x1F;
    } else if (B >= 0xE0 && B <= 0xEF) {
        N = 3;
        Min = 0x800;
        Cp = B & 0x0F;
    } else if (B >= 0xF0 && B <= 0xF4) {
        N = 4;
        Min = 0x10000;
        Cp = B & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end counts as invalid, which also keeps the loop from reading past
    // AFim.
    if (AFim - AP < N)
        return 0;
    for (int I = 1; I < N; ++I) {
        if ((AP[I] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        Cp = (Cp << 6) | (AP[I] & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are
    // not valid UTF-8.
    if (Cp < Min || (Cp >= 0xD800 && Cp <= 0xDFFF) || Cp > 0x10FFFF)
        return 0;
    return N;
}

QString Hex(int AValor, int ADigitos)
{
    return QString::number(AValor, 16).toUpper().rightJustified(ADigitos, u'0');
}

} // namespace

QString TNomeBruto::DeBytes(const QByteArray &ABytes)
{
    const auto *Inicio = reinterpret_cast<const unsigned char *>(ABytes.constData());
    const unsigned char *Fim = Inicio + ABytes.size();
    const auto Texto = [](const unsigned char *ADe, const unsigned char *AAte) {
        return QString::fromUtf8(reinterpret_cast<const char *>(ADe), AAte - ADe);
    };
    // Valid runs are converted whole; each byte outside them is kept.
    QString Nome;
    // Start of the valid run that is not converted yet.
    const unsigned char *Trecho = Inicio;
    for (const unsigned char *P = Inicio; P < Fim;) {
        const int N = SequenciaValida(P, Fim);
        if (N > 0) {
            P += N;
            continue;
        }
        Nome += Texto(Trecho, P);
        Nome += QChar(char16_t(KBaseEscape + *P));
        // Only the one bad byte is passed over, and the scan resumes at the next. The bytes 41 E9
        // 42 give "A", U+DCE9 and "B".
        Trecho = ++P;
    }
    // The first kept byte moves Trecho past Inicio, so here the whole name is valid or empty.
    if (Trecho == Inicio)
        return QString::fromUtf8(ABytes);
    Nome += Texto(Trecho, Fim);
    return Nome;
}

QByteArray TNomeBruto::ParaBytes(const QString &ANome)
{
    if (!TemBytesBrutos(ANome))
        return ANome.toUtf8();
    QByteArray Bytes;
    Bytes.reserve(ANome.size());
    qsizetype Inicio = 0;
    for (qsizetype I = 0; I < ANome.size(); ++I) {
        const char16_t C = ANome[I].unicode();
        if (!EhEscape(C))
            continue;
        Bytes += QStringView(ANome).mid(Inicio, I - Inicio).toUtf8();
        Bytes += char(C - KBaseEscape);
        Inicio = I + 1;
    }
    Bytes += QStringView(ANome).mid(Inicio).toUtf8();
    return Bytes;
}

bool TNomeBruto::TemBytesBrutos(const QString &ANome)
{
    for (const QChar C : ANome)
        if (EhEscape(C.unicode()))
            return true;
    return false;
}

namespace {

// Whether every lone surrogate of ANome is accepted by AAceito.
template <typename F>
bool SubstitutosSoltos(const QString &ANome, F AAceito)
{
    for (qsizetype I = 0; I < ANome.size(); ++I) {
        const QChar C = ANome[I];
        // A proper pair is stepped over whole, so AAceito is asked only about surrogates without a
        // partner.
        if (C.isHighSurrogate() && I + 1 < ANome.size() && ANome[I + 1].isLowSurrogate())
            ++I;
        else if (C.isSurrogate() && !AAceito(C.unicode()))
            return false;
    }
    return true;
}

} // namespace

bool TNomeBruto::Utf8Valido(const QString &ANome)
{
    return SubstitutosSoltos(ANome, [](char16_t) { return false; });
}

// A lone surrogate passes only if it stands for a kept byte, U+DC80 to U+DCFF; a lone U+D800 makes
// the name unrepresentable.
bool TNomeBruto::Representavel(const QString &ANome)
{
    return SubstitutosSoltos(ANome, EhEscape);
}

QString TNomeBruto::ParaExibir(const QString &ANome)
{
    if (Utf8Valido(ANome))
        return ANome;
    QString Texto;
    Texto.reserve(ANome.size() + 8);
    for (qsizetype I = 0; I < ANome.size(); ++I) {
        const QChar C = ANome[I];
        // Pairs have to be tested first: the low half of a pair may lie in the escape range and
        // would otherwise be shown as a byte.
        if (C.isHighSurrogate() && I + 1 < ANome.size() && ANome[I + 1].isLowSurrogate()) {
            Texto += C;
            Texto += ANome[++I];
        } else if (EhEscape(C.unicode())) {
            Texto += u"\\x"_s + Hex(C.unicode() - KBaseEscape, 2);
        } else if (C.isSurrogate()) {
            Texto += u"\\u"_s + Hex(C.unicode(), 4);
        } else {
            Texto += C;
        }
    }
    return Texto;
}
