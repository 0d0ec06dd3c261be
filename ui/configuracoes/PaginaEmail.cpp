#include "ui/configuracoes/PaginaEmail.h"

TPaginaEmail::TPaginaEmail(QWidget *AParent) : QWidget(AParent) {}
TPaginaEmail::~TPaginaEmail() = default;
void TPaginaEmail::Preencher(const TRowSet &) {}
void TPaginaEmail::Gravar(TRowSet &) {}
void TPaginaEmail::AtualizarCamposEmail() {}
