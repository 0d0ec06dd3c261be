/*
 * Finds the program's own location, turns numbers and dates into text for the user, compares and
 * tests folders, and loads the logo. The only thing remembered between calls is that the embedded
 * resources were registered. PastaExe builds on ExeAtual, which works with or without a Qt
 * application object, and DentroDaPasta compares what CaminhoCanonico returns.
 */
#include "util/LumivoUtil.h"

#include "util/PastaDados.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

// The resources live in a static library: register them explicitly so that
// ":/LUMIVO_LOGO" and ":/LUMIVO_ICONE" exist in every program that links it.
// Q_INIT_RESOURCE must be used outside any namespace.
static void LumivoRegistrarRecursos()
{
    // The first call may come before main, from GRegistroRecursos, and CarregarLogo calls again;
    // the flag lets only one of them register.
    static std::once_flag Uma;
    std::call_once(Uma, [] { Q_INIT_RESOURCE(core); });
}

namespace {
// Registered at start-up too, for the program's icon fallback.
const struct TRegistroRecursos
{
    TRegistroRecursos() { LumivoRegistrarRecursos(); }
} GRegistroRecursos;

QString ExeSemAplicacao()
{
#ifdef Q_OS_WIN
    std::wstring Buf(MAX_PATH, L'\0');
    for (;;) {
        // A truncated path gives N equal to the buffer size, so the size doubles (260, 520, 1040)
        // until N is smaller. Zero is a failure and gives an empty path.
        const DWORD N = GetModuleFileNameW(nullptr, Buf.data(), DWORD(Buf.size()));
        if (N == 0)
            return QString();
        if (N < Buf.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(Buf.data(), int(N)));
        Buf.resize(Buf.size() * 2);
    }
#else
    // The link target is the executable's path as raw bytes (file names are
    // taken as UTF-8 / the local 8-bit encoding, as Qt does).
    return QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
#endif
}
} // namespace

QString TLumivoUtil::ExeAtual()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return ExeSemAplicacao();
}

QString TLumivoUtil::PastaExe()
{
    QString Pasta = QFileInfo(ExeAtual()).absolutePath();
    // absolutePath ends in a slash only for a root folder; callers append file names directly, so
    // one must be there.
    if (!Pasta.endsWith(QLatin1Char('/')))
        Pasta += QLatin1Char('/');
    return QDir::toNativeSeparators(Pasta);
}

QString TLumivoUtil::PathBanco()
{
    // The data folder always ends with exactly one separator.
    return TPastaDados::Pasta() + u"LumivoBackup.fdb"_s;
}

QString TLumivoUtil::FormatarBytes(qint64 ABytes)
{
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = KB * 1024;
    constexpr qint64 GB = MB * 1024;

    double Divisor = 0;
    QString Unidade;
    // Tested from the largest unit down: 1536 stops at KB and gives 1.50 with the locale's decimal
    // sign. Below 1024, negative values included, the plain count is returned.
    if (ABytes >= GB) {
        Divisor = double(GB);
        Unidade = u" GB"_s;
    } else if (ABytes >= MB) {
        Divisor = double(MB);
        Unidade = u" MB"_s;
    } else if (ABytes >= KB) {
        Divisor = double(KB);
        Unidade = u" KB"_s;
    } else {
        return QString::number(ABytes) + u" bytes"_s;
    }

    QLocale Local;
    Local.setNumberOptions(Local.numberOptions() | QLocale::OmitGroupSeparator);
    return Local.toString(double(ABytes) / Divisor, 'f', 2) + Unidade;
}

QString TLumivoUtil::FormatarSegundos(qint32 ASegundos)
{
    // 3725 gives H=1, M=2, S=5, so "1h 2m 5s"; 125 gives "2m 5s". Once hours show, zero minutes
    // show too: 3600 is "1h 0m 0s".
    const qint32 H = ASegundos / 3600;
    const qint32 M = (ASegundos % 3600) / 60;
    const qint32 S = ASegundos % 60;
    if (H > 0)
        return u"%1h %2m %3s"_s.arg(H).arg(M).arg(S);
    if (M > 0)
        return u"%1m %2s"_s.arg(M).arg(S);
    return u"%1s"_s.arg(S);
}

QString TLumivoUtil::FormatarDataHora(const QDateTime &ADateTime)
{
    if (!ADateTime.isValid())
        return QString(QChar(0x2014));
    return ADateTime.toString(u"dd/MM/yyyy hh:mm"_s);
}

bool TLumivoUtil::EmailValido(const QString &AEmail)
{
    const qsizetype A = AEmail.indexOf(QLatin1Char('@')) + 1;
    const qsizetype D = AEmail.lastIndexOf(QLatin1Char('.')) + 1;
    const qsizetype N = AEmail.size();
    return A > 1 && A + 1 < D && D < N;
}

QString TLumivoUtil::CaminhoCanonico(const QString &ACaminho)
{
    if (ACaminho.trimmed().isEmpty())
        return QString();
    const QFileInfo Info(QDir::cleanPath(ACaminho.trimmed()));
    const QString Canonico = Info.canonicalFilePath();
    QString R = Canonico.isEmpty() ? QDir::cleanPath(Info.absoluteFilePath()) : Canonico;
    // Stops at "/" and at a drive root such as C:/, where the slash belongs to the path.
    while (R.size() > 1 && R.endsWith(u'/') && !R.endsWith(u":/"_s))
        R.chop(1);
    return R;
}

bool TLumivoUtil::DentroDaPasta(const QString &ACaminho, const QString &APasta)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity Caixa = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity Caixa = Qt::CaseSensitive;
#endif
    const QString Caminho = CaminhoCanonico(ACaminho);
    QString Pasta = CaminhoCanonico(APasta);
    if (Caminho.isEmpty() || Pasta.isEmpty())
        return false;
    if (Caminho.compare(Pasta, Caixa) == 0)
        return true;
    // Without the slash, /dados2 would pass as being inside /dados.
    if (!Pasta.endsWith(u'/'))
        Pasta += u'/';
    return Caminho.startsWith(Pasta, Caixa);
}

bool TLumivoUtil::PastaAcessivel(const QString &ACaminho)
{
    if (ACaminho.isEmpty())
        return false;
    QDir Pasta(ACaminho);
    if (!Pasta.exists() && !QDir().mkpath(ACaminho))
        return false;
    if (!Pasta.exists())
        return false;

    // Writing is proved by really creating and deleting a file. NewOnly refuses a name already
    // taken, so an existing file is not touched.
    const QString Teste =
        Pasta.filePath(u".lumivo_test_%1"_s.arg(QDateTime::currentMSecsSinceEpoch()));
    QFile Arq(Teste);
    if (!Arq.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    Arq.close();
    return Arq.remove();
}

bool TLumivoUtil::CarregarLogo(QImage &AImagem)
{
    LumivoRegistrarRecursos();
    QFile Recurso(u":/LUMIVO_LOGO"_s);
    if (!Recurso.exists() || !Recurso.open(QIODevice::ReadOnly))
        return false;
    // Decoded into a local image first, so AImagem is unchanged on failure.
    QImage Lida;
    if (!Lida.loadFromData(Recurso.readAll(), "JPEG") || Lida.isNull())
        return false;
    AImagem = Lida;
    return true;
}
