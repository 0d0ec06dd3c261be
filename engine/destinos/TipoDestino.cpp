#include "engine/destinos/TipoDestino.h"

using namespace Qt::StringLiterals;

namespace TTiposDestino {

// Built on the first call and kept until the program ends, so references and pointers to its rows
// stay valid for callers that hold them.
const QList<TLinhaTipoDestino> &Todos()
{
    using enum TTipoDestino;
    constexpr TFormaEntrega CopiaPasta = TFormaEntrega::CopiaPasta;
    // Kind, code, caption, caption on Linux, delivery, path, browse, restore.
    static const QList<TLinhaTipoDestino> KTipos{
        {Local, u"LOCAL"_s, u"Local"_s, u"Local"_s, CopiaPasta, true, true, true},
        {DiscoExterno, u"DISCO_EXTERNO"_s, u"Disco Externo"_s, u"Disco Externo"_s, CopiaPasta, true, true, true},
        {Rede, u"REDE"_s, u"Rede (caminho UNC)"_s, u"Rede (caminho UNC)"_s, CopiaPasta, true, true, true},
        // Talks to the row's server; a row without one copies into the folder in its path.
        {Ftp, u"FTP"_s, u"FTP/SFTP"_s, u"FTP/SFTP"_s, TFormaEntrega::ServidorFtp, true, false, true},
        {PastaNuvem, u"PASTA_NUVEM"_s, u"Pasta de Nuvem (sync)"_s, u"Pasta de Nuvem (sync)"_s, CopiaPasta, true, false,
         true},
        {Rclone, u"RCLONE"_s, u"Rclone (minha nuvem)"_s, u"Rclone (minha nuvem)"_s, TFormaEntrega::Rclone, false, false,
         true},
    };
    return KTipos;
}

int IndiceDoCodigo(const QString &ACodigo)
{
    const QList<TLinhaTipoDestino> &T = Todos();
    for (qsizetype I = 0; I < T.size(); ++I)
        if (T.at(I).Codigo == ACodigo)
            return int(I);
    return -1;
}

const TLinhaTipoDestino &DoCodigo(const QString &ACodigo)
{
    const int I = IndiceDoCodigo(ACodigo);
    // "RCLONE" is found at index 5 and gives that row; a code not in the table gives -1 and so row
    // 0, LOCAL.
    return Todos().at(I < 0 ? 0 : I);
}

const TLinhaTipoDestino *DoIndice(int AIndice)
{
    return AIndice >= 0 && AIndice < Todos().size() ? &Todos().at(AIndice) : nullptr;
}

QString Legenda(const TLinhaTipoDestino &ALinha)
{
#ifdef Q_OS_WIN
    return ALinha.Legenda;
#else
    return ALinha.LegendaLinux;
#endif
}

} // namespace TTiposDestino
