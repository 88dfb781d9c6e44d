#include "patchwell_form.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

QSpacerItem* HSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSpacerItem* VSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

template <class Layout>
Layout* MakeLayout(QWidget* on, int spacing, const char* name)
{
    auto* layout = new Layout(on);
    layout->setSpacing(spacing);
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
}

template <class Widget>
Widget* MakeWidget(QWidget* parent, const char* name)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("PatchwellClass", text, nullptr);
}

}  // namespace

void PatchwellClass::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("PatchwellClass"));
    window->resize(447, 488);

    centralWidget = MakeWidget<QWidget>(window, "centralWidget");
    verticalLayout_4 = MakeLayout<QVBoxLayout>(centralWidget, 6, "verticalLayout_4");
    verticalLayout_4->setContentsMargins(1, 0, 0, 0);

    Bar = MakeWidget<QWidget>(centralWidget, "Bar");
    horizontalLayout_7 = MakeLayout<QHBoxLayout>(Bar, 0, "horizontalLayout_7");
    horizontalLayout_7->setContentsMargins(0, 0, 0, 0);
    horizontalSpacer_bar = HSpacer(40, 20);
    horizontalLayout_7->addItem(horizontalSpacer_bar);
    minButton = MakeWidget<QPushButton>(Bar, "minButton");
    minButton->setMinimumSize(QSize(40, 30));
    minButton->setMaximumSize(QSize(40, 30));
    minButton->setAutoDefault(true);
    minButton->setStyleSheet(QStringLiteral(
        "QPushButton#minButton{border:0px;background-color: #B0B0B0;image:url(:/rsc/mysource/login_min_white.png);"
        "padding:3px;}"));
    horizontalLayout_7->addWidget(minButton);
    closeButton = MakeWidget<QPushButton>(Bar, "closeButton");
    closeButton->setMinimumSize(QSize(40, 30));
    closeButton->setMaximumSize(QSize(40, 30));
    closeButton->setAutoDefault(true);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton#closeButton{border:0px;background-color: #E13636;"
        "image:url(:/rsc/mysource/login_close_white.png);padding:3px;}"));
    horizontalLayout_7->addWidget(closeButton);
    verticalLayout_4->addWidget(Bar);

    label_4 = MakeWidget<QLabel>(centralWidget, "label_4");
    label_4->setMinimumSize(QSize(40, 40));
    label_4->setStyleSheet(QStringLiteral("image: url(:/rsc/mysource/logo.ico);"));
    label_4->setAlignment(Qt::AlignCenter);
    verticalLayout_4->addWidget(label_4);

    label_title = MakeWidget<QLabel>(centralWidget, "label_title");
    label_title->setAlignment(Qt::AlignCenter);
    verticalLayout_4->addWidget(label_title);

    LoadingPage = MakeWidget<QWidget>(centralWidget, "LoadingPage");
    verticalLayout = MakeLayout<QVBoxLayout>(LoadingPage, 0, "verticalLayout");
    verticalLayout->setContentsMargins(11, 0, 11, 0);
    verticalLayout->addItem(VSpacer(20, 40));
    widget_1 = MakeWidget<QWidget>(LoadingPage, "widget_1");
    horizontalLayout_2 = MakeLayout<QHBoxLayout>(widget_1, 6, "horizontalLayout_2");
    {
        int left, top, right, bottom;
        horizontalLayout_2->getContentsMargins(&left, &top, &right, &bottom);
        horizontalLayout_2->setContentsMargins(1, top, 1, bottom);
    }
    progressBar = MakeWidget<QProgressBar>(widget_1, "progressBar");
    progressBar->setValue(0);
    horizontalLayout_2->addWidget(progressBar);
    verticalLayout->addWidget(widget_1);
    widget_3 = MakeWidget<QWidget>(LoadingPage, "widget_3");
    horizontalLayout_3 = MakeLayout<QHBoxLayout>(widget_3, 0, "horizontalLayout_3");
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_3->addItem(HSpacer(40, 20));
    label = MakeWidget<QLabel>(widget_3, "label");
    horizontalLayout_3->addWidget(label);
    horizontalLayout_3->addItem(HSpacer(40, 20));
    verticalLayout->addWidget(widget_3);
    verticalLayout->addItem(VSpacer(20, 40));
    verticalLayout_4->addWidget(LoadingPage);

    FirstPage = MakeWidget<QWidget>(centralWidget, "FirstPage");
    verticalLayout_2 = MakeLayout<QVBoxLayout>(FirstPage, 3, "verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout_2->addItem(VSpacer(20, 6));
    widget_7 = MakeWidget<QWidget>(FirstPage, "widget_7");
    horizontalLayout_8 = MakeLayout<QHBoxLayout>(widget_7, 6, "horizontalLayout_8");
    horizontalLayout_8->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_8->addItem(HSpacer(40, 20));
    label_name = MakeWidget<QLabel>(widget_7, "label_name");
    horizontalLayout_8->addWidget(label_name);
    horizontalLayout_8->addItem(HSpacer(40, 20));
    verticalLayout_2->addWidget(widget_7);
    widget_4 = MakeWidget<QWidget>(FirstPage, "widget_4");
    horizontalLayout_6 = MakeLayout<QHBoxLayout>(widget_4, 6, "horizontalLayout_6");
    horizontalLayout_6->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_6->addItem(HSpacer(40, 20));
    label_version = MakeWidget<QLabel>(widget_4, "label_version");
    horizontalLayout_6->addWidget(label_version);
    horizontalLayout_6->addItem(HSpacer(40, 20));
    verticalLayout_2->addWidget(widget_4);
    verticalLayout_2->addItem(VSpacer(20, 40));
    widget = MakeWidget<QWidget>(FirstPage, "widget");
    horizontalLayout_4 = MakeLayout<QHBoxLayout>(widget, 0, "horizontalLayout_4");
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_4->addItem(HSpacer(40, 20));
    btn_checkupdate = MakeWidget<QPushButton>(widget, "btn_checkupdate");
    horizontalLayout_4->addWidget(btn_checkupdate);
    horizontalLayout_4->addItem(HSpacer(40, 20));
    verticalLayout_2->addWidget(widget);
    verticalLayout_2->addItem(VSpacer(20, 6));
    verticalLayout_4->addWidget(FirstPage);

    LogPage = MakeWidget<QWidget>(centralWidget, "LogPage");
    verticalLayout_3 = MakeLayout<QVBoxLayout>(LogPage, 6, "verticalLayout_3");
    verticalLayout_3->setContentsMargins(11, 0, 11, 0);
    textBrowser = MakeWidget<QTextBrowser>(LogPage, "textBrowser");
    textBrowser->setEnabled(true);
    verticalLayout_3->addWidget(textBrowser);
    widget_5 = MakeWidget<QWidget>(LogPage, "widget_5");
    horizontalLayout_5 = MakeLayout<QHBoxLayout>(widget_5, 6, "horizontalLayout_5");
    horizontalLayout_5->setContentsMargins(11, 11, 11, 11);
    horizontalLayout_5->addItem(HSpacer(172, 20));
    btn_StartUpdate = MakeWidget<QPushButton>(widget_5, "btn_StartUpdate");
    horizontalLayout_5->addWidget(btn_StartUpdate);
    horizontalLayout_5->addItem(HSpacer(172, 20));
    verticalLayout_3->addWidget(widget_5);
    verticalLayout_4->addWidget(LogPage);

    UpdatePage = MakeWidget<QWidget>(centralWidget, "UpdatePage");
    verticalLayout_5 = MakeLayout<QVBoxLayout>(UpdatePage, 6, "verticalLayout_5");
    {
        int left, top, right, bottom;
        verticalLayout_5->getContentsMargins(&left, &top, &right, &bottom);
        verticalLayout_5->setContentsMargins(left, 0, right, 0);
    }
    widget_8 = MakeWidget<QWidget>(UpdatePage, "widget_8");
    horizontalLayout_9 = MakeLayout<QHBoxLayout>(widget_8, 6, "horizontalLayout_9");
    horizontalLayout_9->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_9->addItem(HSpacer(159, 20));
    label_3 = MakeWidget<QLabel>(widget_8, "label_3");
    horizontalLayout_9->addWidget(label_3);
    horizontalLayout_9->addItem(HSpacer(159, 20));
    verticalLayout_5->addWidget(widget_8);
    verticalLayout_5->addItem(VSpacer(20, 40));
    widget_6 = MakeWidget<QWidget>(UpdatePage, "widget_6");
    horizontalLayout = MakeLayout<QHBoxLayout>(widget_6, 6, "horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(HSpacer(40, 20));
    btnSkip = MakeWidget<QPushButton>(widget_6, "btnSkip");
    horizontalLayout->addWidget(btnSkip);
    horizontalLayout->addItem(HSpacer(40, 20));
    btnConfirm = MakeWidget<QPushButton>(widget_6, "btnConfirm");
    horizontalLayout->addWidget(btnConfirm);
    horizontalLayout->addItem(HSpacer(40, 20));
    verticalLayout_5->addWidget(widget_6);
    verticalLayout_5->addItem(VSpacer(20, 40));
    verticalLayout_4->addWidget(UpdatePage);

    window->setCentralWidget(centralWidget);
    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void PatchwellClass::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(Tr("Patchwell"));
    minButton->setText(QString());
    closeButton->setText(QString());
    label_4->setText(QString());
    label_title->setText(Tr(" 版本更新工具"));
    label->setText(Tr("程序下载中..."));
    label_name->setText(Tr("Selvane"));
    label_version->setText(Tr("5.0.2"));
    btn_checkupdate->setText(Tr("检查更新"));
    textBrowser->setHtml(Tr(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">更新日志</p></body></html>"));
    btn_StartUpdate->setText(Tr("立即更新"));
    label_3->setText(Tr("是否解压最新的客户端"));
    btnSkip->setText(Tr("跳过"));
    btnConfirm->setText(Tr("安装此更新"));
}
