/*
 * Builds the general settings page and moves its values between the controls and the current row
 * of the configuration record. Carregar fetches the record through DmBackup and hands it to
 * Preencher. The parameterless Gravar opens the row for editing, lets the other Gravar write the
 * controls into it and then saves. CamposTexto is the shared table behind both the length limits
 * and the validation of the text fields. The two test buttons use the text on screen and share the
 * FTestes member. The anomaly and encryption sections are separate widgets that take part in the
 * same load and save.
 */
#include "ui/configuracoes/PaginaGeral.h"

#include "engine/banco/TesteBanco.h"
#include "engine/destinos/TesteDestino.h"
#include "store/DmBackup.h"
#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Dialogos.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/RegrasConfiguracao.h"
#include "ui/configuracoes/SecaoAnomalias.h"
#include "ui/configuracoes/SecaoCriptografia.h"
#include "ui/configuracoes/TesteConfiguracao.h"
#include "ui/configuracoes/TextosPlataforma.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace C = TVisual;

namespace {
// Fallbacks for number boxes whose text is no whole number. The constructor spells 10 and 3050
// again as initial text, so a change here must be repeated there.
constexpr int KManterPadrao = 10;
constexpr int KPortaPadrao = 3050;
constexpr int KAlertaDiasPadrao = 3;

// Days without a good run before the alarm; 0 switches it off, anything that
// is not a whole number of days keeps the usual 3.
int DiasAlerta(const QString &ATexto)
{
    // "7" gives 7 and "0" stays 0, which means off. "abc" gives 3 through the fallback, and "-2"
    // parses but is turned into 3 by the next line.
    const int V = InteiroOuPadrao(ATexto, KAlertaDiasPadrao);
    return V < 0 ? KAlertaDiasPadrao : V;
}

// The object name repeats the member's name. APai owns the field until a layout of another widget
// takes it in, since Qt then moves it under that widget.
QLineEdit *NovoCampo(QWidget *APai, const QString &ANome, const QString &AInicial = QString())
{
    auto *E = new QLineEdit(AInicial, APai);
    E->setObjectName(ANome);
    return E;
}

QCheckBox *Caixa(QWidget *APai, const QString &ANome, const QString &ATexto)
{
    auto *C = new QCheckBox(ATexto, APai);
    C->setObjectName(ANome);
    return C;
}

// The record keeps its switches as the letters S and N; Preencher reads them back with AsFlag.
QString Flag(const QCheckBox *AChk)
{
    return AChk->isChecked() ? u"S"_s : u"N"_s;
}
} // namespace

// Needs nothing but the line edit: the dialog belongs to the window that holds it and starts from
// the folder already typed there.
void EscolherPastaPara(QLineEdit *AEdit)
{
    const QString Pasta = TDialogos::EscolherPasta(AEdit->window(), u"Selecionar pasta"_s, AEdit->text());
    if (!Pasta.isEmpty())
        AEdit->setText(Pasta);
}

TPaginaGeral::TPaginaGeral(QWidget *AParent) : TPaginaConfiguracao(AParent), FTestes(u"TesteGeral"_s)
{
    setObjectName(u"tabGeral"_s);
    C::Fundo(this, TEstilo::Branco);

    auto *Conteudo = C::ConteudoRolavel(this);

    auto *G = new QGridLayout(Conteudo);
    G->setContentsMargins(20, 12, 20, 12);
    G->setHorizontalSpacing(10);
    G->setVerticalSpacing(6);
    // The field column takes the spare width, so labels and side widgets keep their natural size.
    G->setColumnStretch(1, 1);
    // Next free grid row. Both lambdas below advance it by reference, and a direct addWidget has
    // to advance it too, or two rows would land on top of each other.
    int L = 0;
    // A section after the first spends an extra row on a 6 pixel gap. The company section fills
    // rows 0 to 3, so the next call finds L at 4, makes row 4 the gap, puts the title in row 5 and
    // leaves L at 6.
    const auto Secao = [&](const QString &ATitulo) {
        if (L > 0)
            G->setRowMinimumHeight(L++, 6);
        G->addWidget(C::TituloSecao(ATitulo, Conteudo), L++, 0, 1, 3);
    };
    // Label in column 0, field in column 1 and, if given, a button or hint in column 2. Controls
    // that need columns 1 and 2 together are added by hand instead.
    const auto Linha = [&](const QString &ARotulo, QWidget *ACampo, QWidget *ALado = nullptr) {
        G->addWidget(C::Rotulo(ARotulo, Conteudo), L, 0);
        G->addWidget(ACampo, L, 1);
        if (ALado)
            G->addWidget(ALado, L, 2);
        ++L;
    };

    Secao(u"DADOS DA EMPRESA"_s);
    edtGeralEmpresa = NovoCampo(Conteudo, u"edtGeralEmpresa"_s);
    Linha(u"Nome da empresa:"_s, edtGeralEmpresa);
    edtGeralCnpj = NovoCampo(Conteudo, u"edtGeralCnpj"_s);
    Linha(u"CNPJ da empresa:"_s, edtGeralCnpj, C::Dica(u"(00.000.000/0000-00)"_s, Conteudo));
    edtGeralPastaTemp = NovoCampo(Conteudo, u"edtGeralPastaTemp"_s);
    btnGeralPastaTemp = C::BotaoSecundario(u"Procurar..."_s, Conteudo);
    Linha(u"Pasta temporária de backup:"_s, edtGeralPastaTemp, btnGeralPastaTemp);

    Secao(u"OPÇÕES GERAIS"_s);
    // The initial texts given in this constructor are what the user sees while no configuration
    // record exists, because Carregar then returns before Preencher.
    edtGeralManterBackups = NovoCampo(Conteudo, u"edtGeralManterBackups"_s, u"10"_s);
    edtGeralManterBackups->setMaximumWidth(80);
    // The wrapper lets the narrow field and its hint share one grid cell. Adding the field to the
    // inner layout makes the wrapper its parent, in place of Conteudo.
    auto *Manter = new QWidget(Conteudo);
    auto *HM = new QHBoxLayout(Manter);
    HM->setContentsMargins(0, 0, 0, 0);
    HM->addWidget(edtGeralManterBackups);
    HM->addWidget(C::Dica(u"(backups mais antigos serão apagados)"_s, Manter));
    HM->addStretch();
    Linha(u"Manter backups (quantidade):"_s, Manter);
    chkGeralVerificarZip = Caixa(Conteudo, u"chkGeralVerificarZip"_s, u"Verificar integridade do ZIP após gerar"_s);
    G->addWidget(chkGeralVerificarZip, L++, 1, 1, 2);
    chkGeralMissedBackup = Caixa(Conteudo, u"chkGeralMissedBackup"_s, u"Executar backup perdido ao religar o PC"_s);
    G->addWidget(chkGeralMissedBackup, L++, 1, 1, 2);
    chkGeralTestarRestauracao =
        Caixa(Conteudo, u"chkGeralTestarRestauracao"_s, u"Testar restauração do dump (gbak -c)"_s);
    G->addWidget(chkGeralTestarRestauracao, L++, 1, 1, 2);
    chkGeralCopiaConsistente = Caixa(Conteudo, u"chkGeralCopiaConsistente"_s,
                                     u"Copiar o banco com bloqueio (cópia consistente, nbackup)"_s);
    // Without a record this option starts on, while the other three boxes start off.
    chkGeralCopiaConsistente->setChecked(true);
    G->addWidget(chkGeralCopiaConsistente, L++, 1, 1, 2);
    // The caption sits beside the field across the whole row: in the
    // options' column alone it would widen the page past the window.
    edtGeralAlertaDias = NovoCampo(Conteudo, u"edtGeralAlertaDias"_s, QString::number(KAlertaDiasPadrao));
    edtGeralAlertaDias->setMaximumWidth(80);
    auto *Alerta = new QWidget(Conteudo);
    auto *HD = new QHBoxLayout(Alerta);
    HD->setContentsMargins(0, 0, 0, 0);
    HD->addWidget(C::Rotulo(u"Alertar se não houver backup bem-sucedido há (dias)"_s, Alerta));
    HD->addWidget(edtGeralAlertaDias);
    HD->addWidget(C::Dica(u"(0 = desativado)"_s, Alerta));
    HD->addStretch();
    G->addWidget(Alerta, L++, 0, 1, 3);

    Secao(u"CONFIGURAÇÃO DO GBAK (FIREBIRD)"_s);
    edtGeralGbakPath = NovoCampo(Conteudo, u"edtGeralGbakPath"_s);
    btnGeralGbakPath = C::BotaoSecundario(u"Localizar..."_s, Conteudo);
    Linha(TTextosPlataforma::RotuloGbak(), edtGeralGbakPath, btnGeralGbakPath);
    edtGeralGbakBanco = NovoCampo(Conteudo, u"edtGeralGbakBanco"_s);
    btnGeralGbakBanco = C::BotaoSecundario(u"Localizar..."_s, Conteudo);
    Linha(u"Arquivo do banco (.fdb):"_s, edtGeralGbakBanco, btnGeralGbakBanco);

    // Host and port share one row, user and password the next.
    edtGeralGbakHost = NovoCampo(Conteudo, u"edtGeralGbakHost"_s, u"localhost"_s);
    edtGeralGbakPorta = NovoCampo(Conteudo, u"edtGeralGbakPorta"_s, u"3050"_s);
    edtGeralGbakPorta->setMaximumWidth(80);
    auto *Servidor = new QWidget(Conteudo);
    auto *HS = new QHBoxLayout(Servidor);
    HS->setContentsMargins(0, 0, 0, 0);
    HS->addWidget(edtGeralGbakHost, 1);
    HS->addWidget(C::Rotulo(u"Porta:"_s, Servidor));
    HS->addWidget(edtGeralGbakPorta);
    Linha(u"Host/IP:"_s, Servidor);

    edtGeralGbakUsuario = NovoCampo(Conteudo, u"edtGeralGbakUsuario"_s, u"SYSDBA"_s);
    edtGeralGbakSenha = NovoCampo(Conteudo, u"edtGeralGbakSenha"_s);
    C::CampoSenha(edtGeralGbakSenha);
    // Stored protected, which takes several times the typed length.
    edtGeralGbakSenha->setMaxLength(64);
    lblGeralSenhaIlegivel = C::Dica(u"(digite a senha novamente)"_s, Conteudo);
    lblGeralSenhaIlegivel->setObjectName(u"lblGeralSenhaIlegivel"_s);
    // Stays hidden until Preencher is told that the stored password could not be opened.
    lblGeralSenhaIlegivel->setVisible(false);
    auto *Acesso = new QWidget(Conteudo);
    auto *HA = new QHBoxLayout(Acesso);
    HA->setContentsMargins(0, 0, 0, 0);
    HA->addWidget(edtGeralGbakUsuario, 1);
    HA->addWidget(C::Rotulo(u"Senha:"_s, Acesso));
    HA->addWidget(edtGeralGbakSenha, 1);
    // The hint that asks for the password again sits in the row, across the
    // buttons' column: in that column alone it would widen the page.
    HA->addWidget(lblGeralSenhaIlegivel);
    // Placed without Linha because the user and password row spans columns 1 and 2; hence the L++
    // of its own on the next call.
    G->addWidget(C::Rotulo(u"Usuário:"_s, Conteudo), L, 0);
    G->addWidget(Acesso, L++, 1, 1, 2);

    // The hint shares the button's row: in the side column it would widen
    // the page past the window.
    auto *Teste = new QWidget(Conteudo);
    auto *HT = new QHBoxLayout(Teste);
    HT->setContentsMargins(0, 0, 0, 0);
    btnGeralGbakTeste = C::BotaoPrimario(u"Testar Configuração"_s, Teste);
    HT->addWidget(btnGeralGbakTeste);
    HT->addWidget(C::Dica(u"(host vazio = abrir o arquivo diretamente)"_s, Teste));
    HT->addStretch();
    G->addWidget(Teste, L++, 1, 1, 2);

    Secao(u"CONFIGURAÇÃO RCLONE - ENVIO PARA NUVEM PRÓPRIA"_s);
    edtGeralRclonePath = NovoCampo(Conteudo, u"edtGeralRclonePath"_s);
    btnGeralRclonePath = C::BotaoPrimario(u"Localizar..."_s, Conteudo);
    Linha(TTextosPlataforma::RotuloRclone(), edtGeralRclonePath, btnGeralRclonePath);
    edtGeralRcloneNome = NovoCampo(Conteudo, u"edtGeralRcloneNome"_s);
    Linha(u"Nome do cliente:"_s, edtGeralRcloneNome);
    edtGeralRcloneRemote = NovoCampo(Conteudo, u"edtGeralRcloneRemote"_s);
    btnGeralRcloneTeste = C::BotaoSecundario(u"Testar"_s, Conteudo);
    Linha(u"Remote base (ex: gdrive:lumivo-backups):"_s, edtGeralRcloneRemote, btnGeralRcloneTeste);
    // Each section fills a single row across all three columns and keeps its own grid inside. Its
    // columns of the record are read and written by its own Preencher and Gravar.
    secGeralAnomalias = new TSecaoAnomalias(Conteudo);
    G->addWidget(secGeralAnomalias, L++, 0, 1, 3);
    secGeralCriptografia = new TSecaoCriptografia(Conteudo);
    G->addWidget(secGeralCriptografia, L++, 0, 1, 3);
    // L now points past the last row. Giving that empty row the stretch sends spare height to the
    // bottom instead of spreading the rows apart.
    G->setRowStretch(L, 1);
    // Three separate grids do not share column widths, so they are aligned together here. The
    // layout of each section has to be a QGridLayout: with another kind the cast yields null and a
    // null entry goes into the list.
    C::AlinharRotulos({G, qobject_cast<QGridLayout *>(secGeralAnomalias->layout()),
                       qobject_cast<QGridLayout *>(secGeralCriptografia->layout())});

    // The button helpers take only a caption and a parent, so the names are set afterwards.
    btnGeralPastaTemp->setObjectName(u"btnGeralPastaTemp"_s);
    btnGeralGbakPath->setObjectName(u"btnGeralGbakPath"_s);
    btnGeralGbakBanco->setObjectName(u"btnGeralGbakBanco"_s);
    btnGeralGbakTeste->setObjectName(u"btnGeralGbakTeste"_s);
    btnGeralRclonePath->setObjectName(u"btnGeralRclonePath"_s);
    btnGeralRcloneTeste->setObjectName(u"btnGeralRcloneTeste"_s);
    connect(btnGeralPastaTemp, &QPushButton::clicked, this, &TPaginaGeral::EscolherPastaTemp);
    connect(btnGeralGbakPath, &QPushButton::clicked, this, &TPaginaGeral::LocalizarGbak);
    connect(btnGeralGbakBanco, &QPushButton::clicked, this, &TPaginaGeral::LocalizarBanco);
    connect(btnGeralRclonePath, &QPushButton::clicked, this, &TPaginaGeral::LocalizarRclone);
    connect(btnGeralGbakTeste, &QPushButton::clicked, this, &TPaginaGeral::TestarGbak);
    connect(btnGeralRcloneTeste, &QPushButton::clicked, this, &TPaginaGeral::TestarRclone);
    // Typing a new password answers the hint.
    connect(edtGeralGbakSenha, &QLineEdit::textEdited, lblGeralSenhaIlegivel, &QWidget::hide);
}

// The controls are children of the page and Qt deletes them in the base destructor. FTestes, being
// a member, is destroyed before that, while the controls still exist.
TPaginaGeral::~TPaginaGeral() = default;

QString TPaginaGeral::Titulo() const
{
    return u"Configurações Gerais"_s;
}

QString TPaginaGeral::Subtitulo() const
{
    return u"Empresa, pasta temporária, GBak do Firebird e opções gerais"_s;
}

// Each entry joins a control, its column and the caption used for it. Preencher and Gravar list
// the columns on their own, so a new text column has to be added in all three places. The password
// is not here, as the constructor caps it at 64 characters, and neither are the number boxes,
// which fall back to defaults when saved.
QList<TPaginaConfiguracao::TCampoTexto> TPaginaGeral::CamposTexto() const
{
    return {
        {edtGeralEmpresa, u"NOME_EMPRESA"_s, u"Nome da empresa"_s},
        {edtGeralCnpj, u"CNPJ_EMPRESA"_s, u"CNPJ da empresa"_s},
        {edtGeralPastaTemp, u"PASTA_TEMP"_s, u"Pasta temporária de backup"_s},
        {edtGeralGbakPath, u"GBAK_PATH"_s, u"Caminho do GBak"_s},
        {edtGeralGbakBanco, u"GBAK_BANCO_PATH"_s, u"Arquivo do banco"_s},
        {edtGeralGbakHost, u"GBAK_HOST"_s, u"Host/IP"_s},
        {edtGeralGbakUsuario, u"GBAK_USUARIO"_s, u"Usuário"_s},
        {edtGeralRclonePath, u"RCLONE_PATH"_s, u"Caminho do rclone"_s},
        {edtGeralRcloneNome, u"RCLONE_NOME_CLIENTE"_s, u"Nome do cliente"_s},
        {edtGeralRcloneRemote, u"RCLONE_REMOTE"_s, u"Remote base"_s},
    };
}

void TPaginaGeral::Carregar()
{
    // The limits come before the early return, so they apply even when there is no record yet.
    LimitarCampos(CamposTexto(), u"TB_CONFIG"_s);
    DmBackup->CarregarConfig();
    TRowSet &Config = DmBackup->cdsConfig;
    // Without a configuration record the page keeps its initial values.
    if (Config.IsEmpty())
        return;
    // Preencher reads whatever row is current, so the position is set first.
    Config.First();
    // Each protected password has its own unreadable flag: the gbak one goes to this page, the
    // archive one to the encryption section.
    Preencher(Config, DmBackup->SenhaIlegivel(u"GBAK_SENHA"_s));
    secGeralCriptografia->Preencher(Config, DmBackup->SenhaIlegivel(u"SENHA_BACKUP"_s));
}

// The overload called here neither positions the row, nor opens it for editing, nor saves it, so
// those steps surround it in this order.
void TPaginaGeral::Gravar()
{
    TRowSet &Config = DmBackup->cdsConfig;
    Config.First();
    Config.Edit();
    Gravar(Config);
    DmBackup->SalvarConfig();
}

// Fills only this page's part of the shared structure; the folders page appends its own list to
// the same one.
void TPaginaGeral::ColetarValidacao(TDadosValidacao &ADados) const
{
    ADados.Empresa = edtGeralEmpresa->text();
    ADados.PastaTemp = edtGeralPastaTemp->text();
    ADados.BancoErp = edtGeralGbakBanco->text();
}

// The encryption section is checked only once the text fields pass, so the message and the focus
// belong to the first failure.
bool TPaginaGeral::Validar(QString *AMensagem, QWidget **AFoco)
{
    return ValidarCampos(CamposTexto(), AMensagem, AFoco) && secGeralCriptografia->Validar(AMensagem, AFoco);
}

// Gives null for any value but these two, so the caller has to be ready for it.
QWidget *TPaginaGeral::Campo(TCampoValidacao ACampo) const
{
    if (ACampo == TCampoValidacao::Empresa)
        return edtGeralEmpresa;
    if (ACampo == TCampoValidacao::PastaTemp)
        return edtGeralPastaTemp;
    return nullptr;
}

void TPaginaGeral::Preencher(const TRowSet &AConfig, bool ASenhaIlegivel)
{
    const auto Texto = [&](QLineEdit *AEdit, const QString &AColuna) { AEdit->setText(AConfig.AsString(AColuna)); };
    // A NULL column shows as an empty box, not as 0. The difference matters for the alarm days,
    // where 0 means off, while an empty box is saved as the default of 3.
    const auto Numero = [&](QLineEdit *AEdit, const QString &AColuna) {
        AEdit->setText(AConfig.EhNulo(AColuna) ? QString() : QString::number(AConfig.AsInteger(AColuna)));
    };
    Texto(edtGeralEmpresa, u"NOME_EMPRESA"_s);
    Texto(edtGeralCnpj, u"CNPJ_EMPRESA"_s);
    Texto(edtGeralPastaTemp, u"PASTA_TEMP"_s);
    Numero(edtGeralManterBackups, u"MANTER_BACKUPS_QTD"_s);
    chkGeralVerificarZip->setChecked(AConfig.AsFlag(u"VERIFICAR_ZIP"_s));
    chkGeralMissedBackup->setChecked(AConfig.AsFlag(u"MISSED_BACKUP"_s));
    chkGeralTestarRestauracao->setChecked(AConfig.AsFlag(u"TESTAR_RESTAURACAO"_s));
    chkGeralCopiaConsistente->setChecked(AConfig.AsFlag(u"COPIA_CONSISTENTE"_s));
    Numero(edtGeralAlertaDias, u"ALERTA_DIAS_SEM_BACKUP"_s);
    Texto(edtGeralGbakPath, u"GBAK_PATH"_s);
    Texto(edtGeralGbakBanco, u"GBAK_BANCO_PATH"_s);
    Texto(edtGeralGbakHost, u"GBAK_HOST"_s);
    Numero(edtGeralGbakPorta, u"GBAK_PORTA"_s);
    Texto(edtGeralGbakUsuario, u"GBAK_USUARIO"_s);
    Texto(edtGeralGbakSenha, u"GBAK_SENHA"_s);
    // Clearing the box from code emits no textEdited signal, so it does not hide the hint.
    // Visibility is set in both cases, so a reload with a readable password also removes an
    // earlier hint.
    if (ASenhaIlegivel)
        edtGeralGbakSenha->clear();
    lblGeralSenhaIlegivel->setVisible(ASenhaIlegivel);
    Texto(edtGeralRclonePath, u"RCLONE_PATH"_s);
    Texto(edtGeralRcloneNome, u"RCLONE_NOME_CLIENTE"_s);
    Texto(edtGeralRcloneRemote, u"RCLONE_REMOTE"_s);
    // The encryption section is not filled here, because it needs the flag of another password;
    // Carregar does it right after this method.
    secGeralAnomalias->Preencher(AConfig);
}

void TPaginaGeral::Gravar(TRowSet &AConfig) const
{
    // Outer spaces are dropped, so a field holding only spaces is stored as empty text.
    const auto Texto = [&](const QString &AColuna, const QLineEdit *AEdit) {
        GravarSeDiferente(AConfig, AColuna, AEdit->text().trimmed());
    };
    Texto(u"NOME_EMPRESA"_s, edtGeralEmpresa);
    Texto(u"CNPJ_EMPRESA"_s, edtGeralCnpj);
    Texto(u"PASTA_TEMP"_s, edtGeralPastaTemp);
    // An empty or unreadable box is saved as 10, and the port further down as 3050 in the same
    // way.
    GravarSeDiferente(AConfig, u"MANTER_BACKUPS_QTD"_s, InteiroOuPadrao(edtGeralManterBackups->text(), KManterPadrao));
    GravarSeDiferente(AConfig, u"VERIFICAR_ZIP"_s, Flag(chkGeralVerificarZip));
    GravarSeDiferente(AConfig, u"MISSED_BACKUP"_s, Flag(chkGeralMissedBackup));
    GravarSeDiferente(AConfig, u"TESTAR_RESTAURACAO"_s, Flag(chkGeralTestarRestauracao));
    GravarSeDiferente(AConfig, u"COPIA_CONSISTENTE"_s, Flag(chkGeralCopiaConsistente));
    // Goes through DiasAlerta because a negative number must also become the default: "-1" is
    // saved as 3, "0" as 0.
    GravarSeDiferente(AConfig, u"ALERTA_DIAS_SEM_BACKUP"_s, DiasAlerta(edtGeralAlertaDias->text()));
    Texto(u"GBAK_PATH"_s, edtGeralGbakPath);
    Texto(u"GBAK_BANCO_PATH"_s, edtGeralGbakBanco);
    Texto(u"GBAK_HOST"_s, edtGeralGbakHost);
    GravarSeDiferente(AConfig, u"GBAK_PORTA"_s, InteiroOuPadrao(edtGeralGbakPorta->text(), KPortaPadrao));
    Texto(u"GBAK_USUARIO"_s, edtGeralGbakUsuario);
    // Trimmed like the other texts. TestarGbak trims it the same way, so the test uses the
    // password that would be saved.
    Texto(u"GBAK_SENHA"_s, edtGeralGbakSenha);
    Texto(u"RCLONE_PATH"_s, edtGeralRclonePath);
    Texto(u"RCLONE_NOME_CLIENTE"_s, edtGeralRcloneNome);
    Texto(u"RCLONE_REMOTE"_s, edtGeralRcloneRemote);
    // Both sections write into the same open row, so one save by the caller covers the whole page.
    secGeralAnomalias->Gravar(AConfig);
    secGeralCriptografia->Gravar(AConfig);
}

void TPaginaGeral::EscolherPastaTemp()
{
    EscolherPastaPara(edtGeralPastaTemp);
}

void TPaginaGeral::LocalizarGbak()
{
    // With nothing typed yet the dialog starts at the platform's own place for gbak; otherwise it
    // starts from the current path.
    const QString Inicial = edtGeralGbakPath->text().isEmpty() ? TTextosPlataforma::InicioGbak()
                                                               : edtGeralGbakPath->text();
    const QString R = TDialogos::AbrirArquivo(window(), TTextosPlataforma::TituloLocalizarGbak(), Inicial,
                                              TTextosPlataforma::FiltroGbak());
    // An empty result leaves the field as it was; the other two file pickers follow the same rule.
    if (!R.isEmpty())
        edtGeralGbakPath->setText(R);
}

void TPaginaGeral::LocalizarBanco()
{
    // The filter text alternates captions and patterns, separated by bars.
    const QString R = TDialogos::AbrirArquivo(window(), u"Localizar arquivo do banco de dados"_s,
                                              edtGeralGbakBanco->text(),
                                              u"Banco Firebird|*.fdb;*.gdb|Todos|*.*"_s);
    if (!R.isEmpty())
        edtGeralGbakBanco->setText(R);
}

void TPaginaGeral::LocalizarRclone()
{
    const QString R = TDialogos::AbrirArquivo(window(), QString(), edtGeralRclonePath->text(),
                                              TTextosPlataforma::FiltroRclone());
    if (!R.isEmpty())
        edtGeralRclonePath->setText(R);
}

void TPaginaGeral::TestarGbak()
{
    // The values as typed, not as stored: the user tests before saving.
    const QString Gbak = edtGeralGbakPath->text().trimmed();
    TBancoErp Banco;
    Banco.Banco = edtGeralGbakBanco->text().trimmed();
    // An empty host is passed on as it is and not replaced by localhost, since the hint beside the
    // button gives it a meaning: open the file directly.
    Banco.Host = edtGeralGbakHost->text().trimmed();
    // Same fallback as in Gravar: an empty port is tested as 3050 and would be saved as 3050.
    Banco.Porta = InteiroOuPadrao(edtGeralGbakPorta->text(), KPortaPadrao);
    Banco.Usuario = edtGeralGbakUsuario->text().trimmed();
    Banco.Senha = edtGeralGbakSenha->text().trimmed();
    // The texts are captured by value because the test runs on a worker, and Qt widgets may be
    // read only from the interface thread.
    ExecutarTesteConfiguracao(this, btnGeralGbakTeste, FTestes, [Gbak, Banco] { return TTesteBanco::Testar(Gbak, Banco); });
}

void TPaginaGeral::TestarRclone()
{
    // Read here, before the worker starts, so later typing does not alter a running test.
    const QString Rclone = edtGeralRclonePath->text().trimmed();
    const QString Remoto = edtGeralRcloneRemote->text().trimmed();
    ExecutarTesteConfiguracao(this, btnGeralRcloneTeste, FTestes,
                              [Rclone, Remoto] { return TTesteDestino::TestarRclone(Rclone, Remoto); });
}
