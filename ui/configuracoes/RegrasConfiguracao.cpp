#include "ui/configuracoes/RegrasConfiguracao.h"

#include "store/RowSet.h"
#include "ui/configuracoes/TextosPlataforma.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>

using namespace Qt::StringLiterals;

int InteiroOuPadrao(const QString &ATexto, int APadrao)
{
    bool Ok = false;
    const int V = ATexto.trimmed().toInt(&Ok);
    return Ok ? V : APadrao;
}

namespace {
QString FormaCanonica(const QString &ACaminho)
{
    const QFileInfo Info(QDir::cleanPath(ACaminho.trimmed()));
    const QString Canonico = Info.canonicalFilePath();
    QString R = Canonico.isEmpty() ? QDir::cleanPath(Info.absoluteFilePath()) : Canonico;
    while (R.size() > 1 && R.endsWith(u'/') && !R.endsWith(u":/"_s))
        R.chop(1);
    return R;
}
} // namespace

bool MesmaPasta(const QString &A, const QString &B)
{
    if (A.trimmed().isEmpty() || B.trimmed().isEmpty())
        return false;
    return FormaCanonica(A).compare(FormaCanonica(B), TTextosPlataforma::CaixaCaminhos()) == 0;
}

QString PastaDoArquivo(const QString &ACaminhoArquivo)
{
    if (ACaminhoArquivo.trimmed().isEmpty())
        return QString();
    return QFileInfo(QDir::cleanPath(ACaminhoArquivo.trimmed())).absolutePath();
}

TFalhaValidacao ValidarConfiguracao(const TDadosValidacao &ADados)
{
    const auto Falha = [](TAbaSelecionada AAba, const QString &AMensagem, TCampoValidacao AFoco) {
        return TFalhaValidacao{false, AAba, AMensagem, AFoco};
    };
    if (ADados.Empresa.trimmed().isEmpty())
        return Falha(TAbaSelecionada::abGeral, u"Informe o nome da empresa."_s, TCampoValidacao::Empresa);
    if (ADados.PastaTemp.trimmed().isEmpty())
        return Falha(TAbaSelecionada::abGeral, u"Informe a pasta temporária de backup."_s,
                     TCampoValidacao::PastaTemp);
    if (!ADados.AlgumDestinoAtivo)
        return Falha(TAbaSelecionada::abDestinos, u"Configure ao menos um destino de backup ativo."_s,
                     TCampoValidacao::Nenhum);
    if (!ADados.AlgumDia)
        return Falha(TAbaSelecionada::abAgendamento, u"Selecione ao menos um dia da semana para o backup."_s,
                     TCampoValidacao::Nenhum);
    if (ADados.Horarios <= 0)
        return Falha(TAbaSelecionada::abAgendamento, u"Adicione ao menos um horário de backup."_s,
                     TCampoValidacao::Nenhum);
    // The run empties its working folder at the end: it must never be a
    // folder that holds the ERP database or the archives of a destination.
    if (MesmaPasta(ADados.PastaTemp, PastaDoArquivo(ADados.BancoErp)))
        return Falha(TAbaSelecionada::abGeral, u"A pasta temporária não pode ser a pasta do banco de dados do ERP."_s,
                     TCampoValidacao::PastaTemp);
    for (const QString &P : ADados.PastasDestinosAtivos) {
        if (MesmaPasta(ADados.PastaTemp, P))
            return Falha(TAbaSelecionada::abGeral, u"A pasta temporária não pode ser a mesma de um destino de backup."_s,
                         TCampoValidacao::PastaTemp);
    }
    // A folder that goes into the archive with its subfolders must not hold
    // the run's own files: the archive would take in the working files (the
    // journal, the database copy, itself) or every earlier archive.
    for (const TPastaOrigem &O : ADados.PastasOrigem) {
        const auto Dentro = [&O](const QString &ACaminho) {
            return O.Subpastas ? TLumivoUtil::DentroDaPasta(ACaminho, O.Caminho) : MesmaPasta(ACaminho, O.Caminho);
        };
        if (Dentro(ADados.PastaTemp))
            return Falha(TAbaSelecionada::abGeral,
                         u"A pasta temporária não pode ficar dentro de uma pasta incluída no backup (%1)."_s.arg(
                             O.Caminho.trimmed()),
                         TCampoValidacao::PastaTemp);
        for (const QString &P : ADados.PastasDestinosAtivos) {
            if (Dentro(P))
                return Falha(TAbaSelecionada::abDestinos,
                             u"O destino %1 não pode ficar dentro de uma pasta incluída no backup (%2)."_s.arg(
                                 P.trimmed(), O.Caminho.trimmed()),
                             TCampoValidacao::Nenhum);
        }
    }
    return {};
}

QStringList AvisosConfiguracao(const TDadosValidacao &ADados)
{
    QStringList R;
    if (ADados.DestinoAtivoSemCaminho)
        R << u"Há um destino ativo sem caminho: ele não receberá nenhum backup."_s;
    if (ADados.BancoErp.trimmed().isEmpty())
        R << u"Nenhum banco do ERP configurado: Nenhum backup do banco do ERP será feito."_s;
    for (const TPastaOrigem &O : ADados.PastasOrigem) {
        if (!O.Caminho.trimmed().isEmpty() && !QFileInfo(O.Caminho.trimmed()).isDir())
            R << u"A pasta não existe: %1"_s.arg(O.Caminho.trimmed());
    }
    for (const QString &Tipo : ADados.DocsInativosComCaminho)
        R << u"A pasta de %1 está preenchida, mas \"Ativo\" está desmarcado: ela não entra no backup."_s.arg(Tipo);
    return R;
}

QString TextoHorario(int AHora, int AMinuto)
{
    return u"%1:%2"_s.arg(AHora, 2, 10, QChar(u'0')).arg(AMinuto, 2, 10, QChar(u'0'));
}

namespace {
int ParteInteira(const QString &ATexto)
{
    bool Ok = false;
    const int V = ATexto.toInt(&Ok);
    return Ok ? V : -1;
}
} // namespace

int HoraDaCelula(const QString &ACelula)
{
    return ParteInteira(ACelula.mid(0, 2));
}

int MinutoDaCelula(const QString &ACelula)
{
    return ParteInteira(ACelula.mid(3, 2));
}

QList<TLinhaAgenda> ProdutoAgenda(const QList<bool> &ADias, const QStringList &AHorarios)
{
    QList<TLinhaAgenda> R;
    for (const QString &H : AHorarios) {
        int Hora = HoraDaCelula(H);
        int Minuto = MinutoDaCelula(H);
        if (Hora < 0)
            Hora = 22;
        if (Minuto < 0)
            Minuto = 0;
        for (int D = 0; D < 7 && D < ADias.size(); ++D) {
            if (ADias.at(D))
                R.append({D, Hora, Minuto});
        }
    }
    return R;
}

namespace {
const QStringList &CodigosDestino()
{
    static const QStringList C{u"LOCAL"_s, u"DISCO_EXTERNO"_s, u"REDE"_s, u"FTP"_s, u"PASTA_NUVEM"_s, u"RCLONE"_s};
    return C;
}
} // namespace

QString CodigoTipoDestino(int AIndice)
{
    return AIndice >= 0 && AIndice < CodigosDestino().size() ? CodigosDestino().at(AIndice) : QString();
}

int IndiceTipoDestino(const QString &ACodigo)
{
    const int I = static_cast<int>(CodigosDestino().indexOf(ACodigo));
    return I < 0 ? 0 : I;
}

THabilitacaoDestino HabilitacaoDestino(bool AAtivo, int ATipo)
{
    return {AAtivo, AAtivo && ATipo != KTipoRclone, AAtivo && ATipo >= 0 && ATipo < 3};
}

void GravarSeDiferente(TRowSet &ASet, const QString &AColuna, const QVariant &AValor)
{
    const QVariant Atual = ASet.Valor(AColuna);
    bool Igual = false;
    if (AValor.typeId() == QMetaType::QString) {
        Igual = !Atual.isNull() ? Atual.toString() == AValor.toString() : AValor.toString().isEmpty();
    } else if (AValor.typeId() == QMetaType::Int) {
        bool Ok = false;
        const int V = Atual.toInt(&Ok);
        Igual = !Atual.isNull() && Ok && V == AValor.toInt();
    } else {
        Igual = Atual == AValor;
    }
    if (!Igual)
        ASet.SetValor(AColuna, AValor);
}
