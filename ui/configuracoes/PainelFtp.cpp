/*
 * Edits the connection fields of one FTP/SFTP destination and tries them out against the server.
 * Preencher loads a row into the controls, Gravar compares the controls with the row column by
 * column, and Conta takes the snapshot that checks and tests work on. A test goes from
 * TestarConexao to a worker and comes back through NaThreadDe to FimDoTeste, which may take in a
 * host key and start over. FTestando, the counter FTeste and the stop flag FInterromper decide
 * together whether an answer still counts. An accepted key stays in FChaveHost until Gravar hands
 * it to the row.
 */
#include "ui/configuracoes/PainelFtp.h"

#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;
namespace C = TVisual;

namespace {

QLineEdit *Campo(QWidget *APai, const QString &ANome, int AMaximo)
{
    auto *E = new QLineEdit(APai);
    E->setObjectName(ANome);
    E->setMaxLength(AMaximo);
    return E;
}

// Stored form of a check box; Preencher reads the same columns back with AsFlag.
QString Flag(const QCheckBox *ACaixa)
{
    return ACaixa->isChecked() ? u"S"_s : u"N"_s;
}

} // namespace

// Builds the controls, lays them out and connects them. ANumero goes into every object name, so
// panels of different destinations stay apart: with 1 the host field is "edtDestino1FtpHost". The
// fields hold nothing from a row until Preencher.
TPainelFtp::TPainelFtp(int ANumero, QWidget *AParent)
    : QWidget(AParent), FNumero(ANumero), FTrabalhadores(u"TesteFtp"_s)
{
    setObjectName(u"pnlDestino%1Ftp"_s.arg(ANumero));
    const QString P = u"Destino%1Ftp"_s.arg(ANumero);
    auto *G = new QGridLayout(this);
    G->setContentsMargins(0, 4, 0, 0);
    G->setHorizontalSpacing(10);
    G->setVerticalSpacing(4);
    G->setColumnStretch(1, 1);

    // Widths follow the columns of TB_DESTINOS.
    Host = Campo(this, u"edt"_s + P + u"Host"_s, 200);
    // Five characters are enough for 65535, yet 99999 also fits; Validar checks the range.
    Porta = Campo(this, u"edt"_s + P + u"Porta"_s, 5);
    Porta->setPlaceholderText(u"21 ou 22"_s);
    Porta->setMaximumWidth(70);
    Usuario = Campo(this, u"edt"_s + P + u"Usuario"_s, 100);
    Senha = Campo(this, u"edt"_s + P + u"Senha"_s, 200);
    C::CampoSenha(Senha);
    Pasta = Campo(this, u"edt"_s + P + u"Pasta"_s, 500);
    Pasta->setPlaceholderText(u"/backup"_s);
    Sftp = new QCheckBox(u"SFTP (SSH)"_s, this);
    Sftp->setObjectName(u"chk"_s + P + u"Sftp"_s);
    ArquivoChave = Campo(this, u"edt"_s + P + u"ArquivoChave"_s, 500);
    ArquivoChave->setPlaceholderText(u"vazio = entrar com a senha"_s);
    ProcurarChave = C::BotaoSecundario(u"Procurar..."_s, this);
    ProcurarChave->setObjectName(u"btn"_s + P + u"ProcurarChave"_s);
    SenhaChave = Campo(this, u"edt"_s + P + u"SenhaChave"_s, 200);
    C::CampoSenha(SenhaChave);
    Inseguro = new QCheckBox(u"Permitir FTP sem criptografia quando o servidor não oferecer TLS"_s, this);
    Inseguro->setObjectName(u"chk"_s + P + u"Inseguro"_s);
    FRotuloChave = C::Dica(QString(), this);
    FRotuloChave->setObjectName(u"lbl"_s + P + u"ChaveHost"_s);
    FRotuloChave->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Testar = C::BotaoPrimario(u"Testar conexão"_s, this);
    Testar->setObjectName(u"btn"_s + P + u"Testar"_s);
    CancelarTeste = C::BotaoSecundario(u"Cancelar teste"_s, this);
    CancelarTeste->setObjectName(u"btn"_s + P + u"CancelarTeste"_s);
    // Matches the initial FTestando of false; from here on DefinirTestando shows and hides it.
    CancelarTeste->setVisible(false);
    Resultado = C::Dica(QString(), this);
    Resultado->setObjectName(u"lbl"_s + P + u"Resultado"_s);
    Resultado->setWordWrap(true);
    Resultado->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Current grid row. Column 0 holds the labels, column 1 stretches and column 2 holds the
    // browse button. The L++ sits on the last item of each row, so a new row must keep the
    // increment there or two rows would overlap.
    int L = 0;
    auto *LinhaHost = new QHBoxLayout;
    LinhaHost->addWidget(Host, 1);
    LinhaHost->addWidget(C::Rotulo(u"Porta:"_s, this));
    LinhaHost->addWidget(Porta);
    LinhaHost->addWidget(Sftp);
    G->addWidget(C::Rotulo(u"Servidor:"_s, this), L, 0);
    G->addLayout(LinhaHost, L++, 1, 1, 2);
    G->addWidget(C::Rotulo(u"Usuário:"_s, this), L, 0);
    G->addWidget(Usuario, L++, 1, 1, 2);
    G->addWidget(C::Rotulo(u"Senha:"_s, this), L, 0);
    G->addWidget(Senha, L++, 1, 1, 2);
    G->addWidget(C::Rotulo(u"Pasta remota:"_s, this), L, 0);
    G->addWidget(Pasta, L++, 1, 1, 2);
    G->addWidget(C::Rotulo(u"Arquivo de chave:"_s, this), L, 0);
    G->addWidget(ArquivoChave, L, 1);
    G->addWidget(ProcurarChave, L++, 2);
    G->addWidget(C::Rotulo(u"Senha da chave:"_s, this), L, 0);
    G->addWidget(SenhaChave, L++, 1, 1, 2);
    G->addWidget(FRotuloChave, L++, 1, 1, 2);
    G->addWidget(Inseguro, L++, 1, 1, 2);
    auto *Aviso = C::Dica(u"No FTP sem criptografia a senha e os arquivos trafegam sem proteção (em texto claro)."_s, this);
    Aviso->setObjectName(u"lbl"_s + P + u"AvisoInseguro"_s);
    Aviso->setWordWrap(true);
    G->addWidget(Aviso, L++, 1, 1, 2);
    auto *LinhaTeste = new QHBoxLayout;
    LinhaTeste->addWidget(Testar);
    LinhaTeste->addWidget(CancelarTeste);
    LinhaTeste->addStretch();
    G->addLayout(LinhaTeste, L++, 1, 1, 2);
    G->addWidget(Resultado, L++, 1, 1, 2);

    connect(Sftp, &QCheckBox::toggled, this, &TPainelFtp::AtualizarCampos);
    connect(Testar, &QPushButton::clicked, this, &TPainelFtp::TestarConexao);
    connect(CancelarTeste, &QPushButton::clicked, this, &TPainelFtp::Cancelar);
    connect(ProcurarChave, &QPushButton::clicked, this, [this] {
        const QString R = TDialogos::AbrirArquivo(window(), u"Selecionar arquivo de chave privada"_s,
                                                  ArquivoChave->text(), u"Todos os arquivos|*"_s);
        // An empty answer leaves the path already typed as it is.
        if (!R.isEmpty())
            ArquivoChave->setText(R);
    });
    // Another server (or protocol) is another host key.
    connect(Host, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for typing only, so the setText in Preencher does not come through here
        // and a loaded key is not dropped.
        FChaveHost.clear();
        MostrarChave();
    });
    // toggled has not fired yet for the unchecked box, so the first state is set by hand.
    AtualizarCampos();
    MostrarChave();
}

// Raises the stop flag so a running test can end early. The worker holds its own share of the
// flag, and its answer checks a QPointer before touching the panel.
TPainelFtp::~TPainelFtp()
{
    if (FInterromper)
        FInterromper->store(true);
}

// Takes effect at the next test: TestarConexao copies both limits when it starts, so one already
// running keeps its own.
void TPainelFtp::DefinirLimitesTeste(int AConexaoSeg, int ASemDadosSeg)
{
    FConexaoSeg = AConexaoSeg;
    FSemDadosSeg = ASemDadosSeg;
}

// The key file and its password belong to SFTP, the permission to go unencrypted to plain FTP.
// Fields are only disabled, never emptied, so switching the protocol back and forth loses nothing
// typed.
void TPainelFtp::AtualizarCampos()
{
    const bool S = Sftp->isChecked();
    ArquivoChave->setEnabled(S);
    ProcurarChave->setEnabled(S);
    SenhaChave->setEnabled(S);
    Inseguro->setEnabled(!S);
    FRotuloChave->setVisible(S);
}

void TPainelFtp::MostrarChave()
{
    FRotuloChave->setText(FChaveHost.isEmpty()
                              ? u"Chave do servidor ainda não aceita: use \"Testar conexão\"."_s
                              : u"Chave do servidor aceita: %1"_s.arg(FChaveHost));
}

void TPainelFtp::Preencher(const TRowSet &ADestino)
{
    Host->setText(ADestino.AsString(u"FTP_HOST"_s));
    const int P = ADestino.AsInteger(u"FTP_PORTA"_s);
    // A port of zero or less is shown as an empty field, which Validar accepts as the default
    // port.
    Porta->setText(P > 0 ? QString::number(P) : QString());
    Usuario->setText(ADestino.AsString(u"FTP_USUARIO"_s));
    Senha->setText(ADestino.AsString(u"FTP_SENHA"_s));
    Pasta->setText(ADestino.AsString(u"FTP_PASTA"_s));
    Sftp->setChecked(ADestino.AsFlag(u"FTP_SFTP"_s));
    Inseguro->setChecked(ADestino.AsFlag(u"FTP_INSEGURO"_s));
    FChaveHost = ADestino.AsString(u"FTP_CHAVE_HOST"_s);
    ArquivoChave->setText(ADestino.AsString(u"FTP_ARQUIVO_CHAVE"_s));
    SenhaChave->setText(ADestino.AsString(u"FTP_SENHA_CHAVE"_s));
    // The text on screen came from a test of the earlier contents.
    Resultado->clear();
    AtualizarCampos();
    MostrarChave();
}

// Writes the fields of both protocols whatever the box says, unlike Conta, so the settings of the
// protocol not in use survive a save. It does not validate; Validar has to be called before it.
void TPainelFtp::Gravar(TRowSet &ADestino) const
{
    GravarSeDiferente(ADestino, u"FTP_HOST"_s, Host->text().trimmed());
    bool Ok = false;
    // Text that is no number, such as "abc", leaves Ok false and is not empty, so the column is
    // not touched at all.
    const int P = Porta->text().trimmed().toInt(&Ok);
    // An empty port is the protocol's own; a stored one is kept as it was
    // when nothing else is typed.
    if (Ok || Porta->text().trimmed().isEmpty())
        GravarSeDiferente(ADestino, u"FTP_PORTA"_s, Ok ? QVariant(P) : QVariant());
    GravarSeDiferente(ADestino, u"FTP_USUARIO"_s, Usuario->text().trimmed());
    // Not trimmed, unlike the host and the user: a blank may be part of a password. The key
    // password below is treated the same way.
    GravarSeDiferente(ADestino, u"FTP_SENHA"_s, Senha->text());
    GravarSeDiferente(ADestino, u"FTP_PASTA"_s, Pasta->text().trimmed());
    GravarSeDiferente(ADestino, u"FTP_SFTP"_s, Flag(Sftp));
    GravarSeDiferente(ADestino, u"FTP_INSEGURO"_s, Flag(Inseguro));
    GravarSeDiferente(ADestino, u"FTP_CHAVE_HOST"_s, FChaveHost);
    GravarSeDiferente(ADestino, u"FTP_ARQUIVO_CHAVE"_s, ArquivoChave->text().trimmed());
    GravarSeDiferente(ADestino, u"FTP_SENHA_CHAVE"_s, SenhaChave->text());
}

bool TPainelFtp::TemServidor() const
{
    return !Host->text().trimmed().isEmpty();
}

// Snapshot by value of what is typed now, saved or not. The worker gets this copy because controls
// may only be read on the interface thread.
TContaFtp TPainelFtp::Conta() const
{
    TContaFtp C;
    C.Host = Host->text().trimmed();
    // Gives 0 for an empty field.
    C.Porta = Porta->text().trimmed().toInt();
    C.Usuario = Usuario->text().trimmed();
    C.Senha = Senha->text();
    C.Pasta = Pasta->text().trimmed();
    C.Sftp = Sftp->isChecked();
    // Options of the other protocol are left out here, so a box ticked earlier and now disabled
    // has no effect on the connection.
    C.Inseguro = !C.Sftp && Inseguro->isChecked();
    C.ChaveHost = FChaveHost;
    if (C.Sftp) {
        C.ArquivoChave = ArquivoChave->text().trimmed();
        C.SenhaChave = SenhaChave->text();
    }
    return C;
}

// Stops at the first problem, so the order of the checks decides which message and field come out.
// Both pointers may be null. Without a server nothing is checked and the result is true, which is
// why TestarConexao asks TemServidor by itself.
bool TPainelFtp::Validar(QString *AMensagem, QWidget **AFoco) const
{
    const auto Falha = [&](const QString &ATexto, QWidget *ACampo) {
        if (AMensagem)
            *AMensagem = u"Destino %1: %2"_s.arg(FNumero).arg(ATexto);
        if (AFoco)
            *AFoco = ACampo;
        return false;
    };
    if (!TemServidor())
        return true;
    if (Pasta->text().trimmed().isEmpty())
        return Falha(u"informe a pasta remota do servidor."_s, Pasta);
    const QString P = Porta->text().trimmed();
    bool Ok = false;
    const int N = P.toInt(&Ok);
    // Empty passes. "abc" fails on Ok, "0" and "70000" fail on the range.
    if (!P.isEmpty() && (!Ok || N < 1 || N > 65535))
        return Falha(u"porta inválida: %1 (use de 1 a 65535, ou deixe vazia para a porta padrão)."_s.arg(P), Porta);
    const QString Chave = ArquivoChave->text().trimmed();
    // The key file is optional, and a path left over from SFTP does not block a plain FTP
    // destination.
    if (Sftp->isChecked() && !Chave.isEmpty() && !QFileInfo(Chave).isFile())
        return Falha(u"arquivo de chave não encontrado: %1"_s.arg(Chave), ArquivoChave);
    // Last come the rules of the account itself; their failures all point to the host field.
    const QString Invalidez = Conta().Invalidez();
    if (!Invalidez.isEmpty())
        return Falha(Invalidez, Host);
    return true;
}

// The one place where FTestando changes, which keeps the buttons and the signal in step with it.
// The early return makes OcupacaoMudou fire only on a real change.
void TPainelFtp::DefinirTestando(bool ATestando)
{
    if (FTestando == ATestando)
        return;
    FTestando = ATestando;
    Testar->setEnabled(!ATestando);
    CancelarTeste->setVisible(ATestando);
    emit OcupacaoMudou(ATestando);
}

// Starts a test unless one is running. Everything the worker needs is copied into locals first, so
// its body never reads a member of the panel, which may be destroyed meanwhile.
void TPainelFtp::TestarConexao()
{
    if (FTestando)
        return;
    QString Mensagem;
    QWidget *Foco = nullptr;
    if (!TemServidor()) {
        TCaixaMensagem::Aviso(u"Informe o servidor FTP/SFTP."_s);
        Host->setFocus();
        return;
    }
    if (!Validar(&Mensagem, &Foco)) {
        TCaixaMensagem::Aviso(Mensagem);
        if (Foco)
            Foco->setFocus();
        return;
    }
    // The local name hides the method, hence the explicit this.
    const TContaFtp Conta = this->Conta();
    const int ConexaoSeg = FConexaoSeg;
    const int SemDadosSeg = FSemDadosSeg;
    // A new flag for each test: reusing the old one would set it back to false and revive a
    // cancelled worker that had not seen it yet.
    FInterromper = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> Interromper = FInterromper;
    // Identifies this test. If test 1 is cancelled the counter goes to 2 and the next start makes
    // it 3, so a late answer carrying 1 no longer matches.
    const int Teste = ++FTeste;
    const QPointer<TPainelFtp> Painel(this);
    Resultado->setText(u"Testando a conexão com %1..."_s.arg(Conta.Descricao()));
    DefinirTestando(true);
    FTrabalhadores.Iniciar([=] {
        TResultadoTesteFtp R;
        try {
            R = TestarConexaoFtp(Conta, Interromper.get(), ConexaoSeg, SemDadosSeg);
        } catch (const std::exception &E) {
            // The exception becomes a failed step, so the panel still gets an answer and leaves
            // the testing state.
            R.Passos.append({u"Teste de conexão"_s, false, QString::fromUtf8(E.what())});
        }
        // The application object outlives the window; the panel may be gone.
        NaThreadDe(QCoreApplication::instance(), [Painel, R, Conta, Teste] {
            if (Painel && Painel->FTestando && Painel->FTeste == Teste)
                Painel->FimDoTeste(R, Conta);
        });
    });
}

// Does not wait for the worker: it raises the flag and frees the panel at once. TesteConcluido is
// not emitted for a cancelled test.
void TPainelFtp::Cancelar()
{
    if (!FTestando)
        return;
    if (FInterromper)
        FInterromper->store(true);
    ++FTeste;   // its answer, when it comes, is nobody's any more
    Resultado->setText(u"Teste cancelado."_s);
    DefinirTestando(false);
}

void TPainelFtp::hideEvent(QHideEvent *AEvento)
{
    // Does nothing when no test is running. Qt also sends this event when a parent of the panel is
    // hidden, so leaving the page ends the test too.
    Cancelar();
    QWidget::hideEvent(AEvento);
}

// Runs only for the current test. AConta is the account that was tested, so the messages name that
// server.
void TPainelFtp::FimDoTeste(const TResultadoTesteFtp &AResultado, const TContaFtp &AConta)
{
    // Must come before the retry below, because TestarConexao returns at once while FTestando is
    // true.
    DefinirTestando(false);
    Resultado->setText(AResultado.Texto());
    if (AResultado.ChaveNaoAceita() && !AResultado.ChaveVista.isEmpty()) {
        const bool Mudou = AResultado.Motivo == EErroFtp::TMotivo::ChaveHostMudou;
        const QString Texto =
            Mudou ? u"ATENÇÃO: a chave do servidor SFTP %1 mudou.\r\nChave aceita: %2\r\nChave recebida: %3\r\n"
                    "Isso pode indicar que outro servidor está se passando pelo seu. Aceite a nova chave somente se "
                    "o administrador confirmar que o servidor foi reinstalado ou trocado.\r\nAceitar a nova chave?"_s
                        .arg(AConta.Host, AConta.ChaveHost, AResultado.ChaveVista)
                  : u"O servidor SFTP %1 apresentou a chave:\r\n%2\r\nConfira com o administrador do servidor se "
                    "ela é a dele.\r\nAceitar esta chave e continuar o teste?"_s
                        .arg(AConta.Host, AResultado.ChaveVista);
        if (TCaixaMensagem::Perguntar(Texto)) {
            // Conta passes this key on to the new test. It stays accepted on the panel even if
            // that test then fails for another reason.
            FChaveHost = AResultado.ChaveVista;
            MostrarChave();
            TestarConexao();
            // No TesteConcluido for this round; the repeated test reports the outcome.
            return;
        }
        emit TesteConcluido(false);
        return;
    }
    if (AResultado.Ok)
        TCaixaMensagem::Informacao(u"Conexão testada com sucesso.\r\n"_s + AResultado.Texto());
    else
        TCaixaMensagem::Erro(u"Falha no teste de conexão.\r\n"_s + AResultado.Texto());
    emit TesteConcluido(AResultado.Ok);
}
