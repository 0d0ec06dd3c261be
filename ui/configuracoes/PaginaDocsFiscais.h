#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"

#include <QString>

class QCheckBox;
class QLineEdit;

// The fiscal documents page of the configuration window: one folder per
// document kind (NF-e, NFS-e, CT-e, MDF-e).
class TPaginaDocsFiscais : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    explicit TPaginaDocsFiscais(QWidget *AParent = nullptr);
    ~TPaginaDocsFiscais() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    // Loaded the first time the page is shown.
    bool CarregaAoAbrir() const override { return false; }
    void Carregar() override { PreencherDocsFiscais(); }
    void Gravar() override { GravarDocsFiscais(); }
    void ColetarValidacao(TDadosValidacao &ADados) const override;
    bool Validar(QString *AMensagem, QWidget **AFoco) override;

    // Loads the fiscal-document folders.
    void PreencherDocsFiscais();
    // Writes the folders back; nothing unless the page was loaded during this
    // opening of the window.
    void GravarDocsFiscais();

private:
    // One row of the page: the stored kind and its two controls.
    struct TLinhaDoc {
        QString Tipo;
        QLineEdit *Caminho = nullptr;
        QCheckBox *Ativo = nullptr;
    };
    static constexpr int QtdTipos = 4;

    // The row of a stored kind; nullptr for any other kind.
    const TLinhaDoc *LinhaDoTipo(const QString &ATipo) const;
    // "Procurar pasta..." of a row.
    void EscolherPasta(QLineEdit *AEdit);

    TLinhaDoc FLinhas[QtdTipos];
};
