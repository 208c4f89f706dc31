/*
 * Holds the interface texts in six languages and turns message keys into display text. On the
 * first call of translations the rows are copied into one table, key to language code to text,
 * which stays constant from then on; tr looks a key up in it and falls back to the default
 * language, then to the key itself. The fill functions put values into the placeholders that tr
 * returns untouched, so a caller translates first and fills afterwards. message_text recognises a
 * finished message in the default language, takes its name and detail out and rebuilds it in
 * another.
 */
#include "gui_components/i18n.h"

#include <algorithm>

#include "misc/constants.h"

namespace velmora::i18n {
namespace {

// Codes in the order of the columns below.
constexpr std::array<std::string_view, 6> CODES{"en", "zh_CN", "zh_TW", "fr", "de", "ja"};

// One message with its text per language, matched to CODES by position alone: two texts swapped
// within a row compile and show up under the wrong language. All six must be given, since a
// shorter list also compiles and leaves null pointers, from which build_table may not construct a
// string. A further language needs a new entry in CODES, a larger array here and one more text in
// every row.
struct Row {
    const char* key;
    std::array<const char*, 6> text;  // en, zh_CN, zh_TW, fr, de, ja
};

// Feeds the "app_title" entry alone. The crash dialog texts below spell the name out in each
// language, so changing this constant does not change them.
constexpr const char* PRODUCT_NAME = "Velmora";

// Joins adjacent string literals at compile time, so each use is still a plain literal that fits
// into a Row. The parameter logs replaces the bare word, not the {logs} inside the quotes, because
// macro parameters are not substituted within string literals. That {logs} therefore survives as a
// named placeholder; fill_brace and fill_numbered both leave it alone, as it is neither {} nor a
// number.
#define VELMORA_ISSUE_BODY(problem, logs) problem "\n\n\n" logs "\n```\n{logs}\n```\n"

// Row order has no effect on lookup, but keys must be unique: for a repeated key the first row's
// texts stay. A text with a single value uses {}, for fill_brace; numbered ones such as {0} and
// {1} are for fill_numbered and let a translation place the values in its own order. Every
// translation of a row must keep the same placeholders, or a value is lost in that language. The
// English texts of the rows named in STOP_MESSAGE_KEYS also serve message_text as patterns, so
// rewording one changes which messages it recognises.
const Row ROWS[] = {
    // Title bar and information panel.
    {"information", {"Information", "信息", "資訊", "Information", "Information", "情報"}},
    {"language", {"Language", "语言", "語言", "Langue", "Sprache", "言語"}},
    {"report_issue_tooltip",
     {"Report an issue", "报告问题", "回報問題", "Signaler un problème", "Problem melden",
      "問題を報告"}},
    {"issue_title", {"[Bug] ", "[问题] ", "[問題] ", "[Bug] ", "[Fehler] ", "[不具合] "}},
    {"issue_body_template",
     {VELMORA_ISSUE_BODY("## Describe the problem", "## Logs"),
      VELMORA_ISSUE_BODY("## 问题描述", "## 日志"), VELMORA_ISSUE_BODY("## 問題描述", "## 日誌"),
      VELMORA_ISSUE_BODY("## Décrivez le problème", "## Journaux"),
      VELMORA_ISSUE_BODY("## Problem beschreiben", "## Protokolle"),
      VELMORA_ISSUE_BODY("## 問題の説明", "## ログ")}},
    {"logs_copied_notice",
     {"Your logs have been copied to the clipboard. Please paste them into the issue "
      "description.",
      "日志已复制到剪贴板，请粘贴到 Issue 描述中。", "日誌已複製到剪貼簿，請貼到 Issue 描述中。",
      "Vos journaux ont été copiés dans le presse-papiers. Veuillez les coller dans la "
      "description du ticket.",
      "Ihre Protokolle wurden in die Zwischenablage kopiert. Bitte fügen Sie sie in die "
      "Problembeschreibung ein.",
      "ログをクリップボードにコピーしました。Issue の説明欄に貼り付けてください。"}},
    {"issue_preview_message",
     {"This text will open in your browser as a new issue. Please check it: nothing is sent "
      "until you submit the issue there.",
      "以下内容将在浏览器中作为新 Issue 打开。请检查：在您于浏览器中提交之前不会发送任何内容。",
      "以下內容將在瀏覽器中作為新 Issue 開啟。請檢查：在您於瀏覽器中提交之前不會傳送任何內容。",
      "Ce texte va s'ouvrir dans votre navigateur comme un nouveau ticket. Vérifiez-le : rien "
      "n'est envoyé avant que vous ne validiez le ticket.",
      "Dieser Text wird in Ihrem Browser als neue Problemmeldung geöffnet. Bitte prüfen Sie ihn: "
      "Es wird nichts gesendet, bevor Sie die Meldung dort absenden.",
      "このテキストは新しい Issue としてブラウザで開かれます。内容を確認してください。ブラウザで送信するまで何も送信されません。"}},

    // Main window: input section and frame commands.
    {"input", {"Input", "输入", "輸入", "Entrée", "Eingabe", "入力"}},
    {"camera_tooltip",
     {"Import camera-scanned frames", "导入相机翻拍的画格", "匯入相機翻拍的畫格",
      "Importer des vues numérisées à l'appareil photo",
      "Mit der Kamera digitalisierte Bilder importieren", "カメラでスキャンしたコマを読み込む"}},
    {"scanner_tooltip",
     {"Crop frames from scanned contact sheets", "从扫描的印样中裁切画格",
      "從掃描的印樣中裁切畫格", "Découper les images de planches contact numérisées",
      "Bilder aus gescannten Kontaktabzügen zuschneiden",
      "スキャンしたコンタクトシートからコマを切り出す"}},
    {"reset", {"Reset", "重置", "重設", "Réinitialiser", "Zurücksetzen", "リセット"}},
    {"delete_frame_title",
     {"Delete Frame", "删除画格", "刪除畫格", "Retirer l'image", "Bild entfernen",
      "コマを削除"}},
    {"delete_frame_confirm",
     {"Remove “{}” from this session? The file on disk will not be deleted.",
      "从本次会话中移除“{}”吗？磁盘上的文件不会被删除。",
      "從本次工作階段中移除「{}」嗎？磁碟上的檔案不會被刪除。",
      "Retirer « {} » de cette session ? Le fichier sur le disque ne sera pas supprimé.",
      "„{}“ aus dieser Sitzung entfernen? Die Datei auf der Festplatte wird nicht gelöscht.",
      "「{}」をこのセッションから削除しますか？ディスク上のファイルは削除されません。"}},
    {"rotate_left",
     {"Rotate Left", "向左旋转", "向左旋轉", "Rotation à gauche", "Nach links drehen",
      "左に回転"}},
    {"rotate_right",
     {"Rotate Right", "向右旋转", "向右旋轉", "Rotation à droite", "Nach rechts drehen",
      "右に回転"}},
    {"horizontal_flip",
     {"Flip Horizontally", "水平翻转", "水平翻轉", "Retourner horizontalement",
      "Horizontal spiegeln", "左右反転"}},
    {"select_gate",
     {"Select Gate", "选择片门", "選擇片門", "Choisir la fenêtre", "Bildfenster wählen",
      "ゲートを選択"}},
    {"apply_to_all",
     {"Apply to All", "应用到全部", "套用到全部", "Appliquer à tout", "Auf alle anwenden",
      "すべてに適用"}},
    {"copy_settings_to_all",
     {"Copy Settings to All Frames", "将设置复制到全部画格", "將設定複製到全部畫格",
      "Copier les réglages sur toutes les images", "Einstellungen auf alle Bilder übertragen",
      "設定をすべてのコマにコピー"}},
    {"roll_analysis_title",
     {"Roll Analysis", "整卷分析", "整卷分析", "Analyse du rouleau", "Rollenanalyse",
      "ロール解析"}},

    // Main window: print adjustments.
    {"adjustments", {"Adjustments", "调整", "調整", "Réglages", "Anpassungen", "調整"}},
    {"paper_model", {"Paper", "相纸", "相紙", "Papier", "Papier", "印画紙"}},
    {"paper_none", {"None", "无", "無", "Aucun", "Keines", "なし"}},
    {"paper_neutral", {"Neutral", "中性", "中性", "Neutre", "Neutral", "ニュートラル"}},
    {"brightness", {"Exposure", "曝光", "曝光", "Exposition", "Belichtung", "露光"}},
    {"contrast", {"Contrast", "对比度", "對比度", "Contraste", "Kontrast", "コントラスト"}},
    {"chroma", {"Chroma", "色度", "色度", "Chroma", "Buntheit", "彩度"}},
    {"increase_by",
     {"Increase by", "增加", "增加", "Augmenter de", "Erhöhen um", "増加幅"}},
    {"decrease_by",
     {"Decrease by", "减少", "減少", "Diminuer de", "Verringern um", "減少幅"}},

    // Main window: export section.
    {"export", {"Export", "导出", "匯出", "Exporter", "Exportieren", "エクスポート"}},
    {"format", {"Format:", "格式：", "格式：", "Format :", "Format:", "形式："}},
    {"linear_tiff",
     {"Linear TIFF", "线性 TIFF", "線性 TIFF", "TIFF Linéaire", "Lineares TIFF",
      "リニア TIFF"}},
    {"jpeg", {"JPEG", "JPEG", "JPEG", "JPEG", "JPEG", "JPEG"}},
    {"color_space",
     {"Color Space:", "色彩空间：", "色彩空間：", "Espace colorimétrique :", "Farbraum:",
      "色空間："}},
    {"export_all",
     {"Export All", "全部导出", "全部匯出", "Tout exporter", "Alle exportieren",
      "すべてエクスポート"}},

    // Main window: status line and messages.
    {"ready", {"Ready", "就绪", "就緒", "Prêt", "Bereit", "準備完了"}},
    {"processing",
     {"Processing...", "处理中...", "處理中...", "Traitement...", "Verarbeitung...",
      "処理中..."}},
    {"parameters_reset",
     {"Parameters reset to default", "参数已重置为默认值", "參數已重設為預設值",
      "Paramètres réinitialisés par défaut", "Parameter auf Standard zurückgesetzt",
      "パラメーターを初期値に戻しました"}},
    {"loaded_file", {"Loaded", "已加载", "已載入", "Chargé", "Geladen", "読み込み完了"}},
    {"error_invalid_file_path",
     {"Error: Invalid file path", "错误：文件路径无效", "錯誤：檔案路徑無效",
      "Erreur : chemin de fichier non valide", "Fehler: Ungültiger Dateipfad",
      "エラー：ファイルパスが無効です"}},
    {"error_loading_file",
     {"Error loading file:", "加载文件出错：", "載入檔案時發生錯誤：",
      "Erreur lors du chargement du fichier :", "Fehler beim Laden der Datei:",
      "ファイルの読み込みエラー："}},
    {"raw_decoder_stopped",
     {"The raw decoder stopped on {0}: {1}", "RAW 解码器在处理 {0} 时停止：{1}",
      "RAW 解碼器在處理 {0} 時停止：{1}", "Le décodeur RAW s'est arrêté sur {0} : {1}",
      "Der RAW-Decoder ist bei {0} abgebrochen: {1}",
      "RAW デコーダーが {0} の処理中に停止しました：{1}"}},
    {"tiff_decoder_stopped",
     {"The TIFF decoder stopped on {0}: {1}", "TIFF 解码器在处理 {0} 时停止：{1}",
      "TIFF 解碼器在處理 {0} 時停止：{1}", "Le décodeur TIFF s'est arrêté sur {0} : {1}",
      "Der TIFF-Decoder ist bei {0} abgebrochen: {1}",
      "TIFF デコーダーが {0} の処理中に停止しました：{1}"}},
    {"jpeg_decoder_stopped",
     {"The JPEG decoder stopped on {0}: {1}", "JPEG 解码器在处理 {0} 时停止：{1}",
      "JPEG 解碼器在處理 {0} 時停止：{1}", "Le décodeur JPEG s'est arrêté sur {0} : {1}",
      "Der JPEG-Decoder ist bei {0} abgebrochen: {1}",
      "JPEG デコーダーが {0} の処理中に停止しました：{1}"}},
    {"exif_reader_stopped",
     {"The EXIF reader stopped on {0}: {1}", "EXIF 读取器在处理 {0} 时停止：{1}",
      "EXIF 讀取器在處理 {0} 時停止：{1}", "Le lecteur EXIF s'est arrêté sur {0} : {1}",
      "Der EXIF-Leser ist bei {0} abgebrochen: {1}",
      "EXIF リーダーが {0} の処理中に停止しました：{1}"}},
    {"error_internal",
     {"Internal error", "内部错误", "內部錯誤", "Erreur interne", "Interner Fehler",
      "内部エラー"}},
    {"error_no_image",
     {"Error: No image loaded", "错误：未加载图像", "錯誤：未載入影像",
      "Erreur : aucune image chargée", "Fehler: Kein Bild geladen",
      "エラー：画像が読み込まれていません"}},
    {"rotated_left",
     {"Rotated left", "已向左旋转", "已向左旋轉", "Rotation à gauche effectuée",
      "Nach links gedreht", "左に回転しました"}},
    {"rotated_right",
     {"Rotated right", "已向右旋转", "已向右旋轉", "Rotation à droite effectuée",
      "Nach rechts gedreht", "右に回転しました"}},
    {"flipped_horizontally",
     {"Flipped horizontally", "已水平翻转", "已水平翻轉", "Retourné horizontalement",
      "Horizontal gespiegelt", "左右反転しました"}},
    {"frame_still_loading",
     {"The frame is still loading", "画格仍在加载中", "畫格仍在載入中",
      "L'image est encore en cours de chargement", "Das Bild wird noch geladen",
      "コマを読み込み中です"}},
    {"error_no_processed_image",
     {"Error: No processed image to export", "错误：没有可导出的处理结果",
      "錯誤：沒有可匯出的處理結果", "Erreur : aucune image traitée à exporter",
      "Fehler: Kein verarbeitetes Bild zum Exportieren",
      "エラー：エクスポートする処理済み画像がありません"}},
    {"processing_full_resolution",
     {"Processing full resolution image...", "正在处理全分辨率图像...",
      "正在處理全解析度影像...", "Traitement de l'image en pleine résolution...",
      "Bild in voller Auflösung wird verarbeitet...", "フル解像度の画像を処理中..."}},
    {"exported_to",
     {"Exported to", "已导出到", "已匯出至", "Exporté vers", "Exportiert nach",
      "エクスポート先："}},
    {"error_exporting_image",
     {"Error exporting image:", "导出图像出错：", "匯出影像時發生錯誤：",
      "Erreur lors de l'exportation de l'image :", "Fehler beim Exportieren des Bildes:",
      "画像のエクスポートエラー："}},
    {"settings_copied_to_all",
     {"Settings applied to all {0} frames", "设置已应用到全部 {0} 格",
      "設定已套用到全部 {0} 格", "Réglages appliqués aux {0} images",
      "Einstellungen auf alle {0} Bilder angewendet", "設定をすべての {0} コマに適用しました"}},
    {"gate_applied_to_all",
     {"Gate applied to all {0} frames", "片门已应用到全部 {0} 格", "片門已套用到全部 {0} 格",
      "Fenêtre appliquée aux {0} images", "Bildfenster auf alle {0} Bilder angewendet",
      "ゲートをすべての {0} コマに適用しました"}},
    {"export_cancelled",
     {"Export cancelled — {0} / {1} images exported.", "导出已取消——已导出 {0} / {1} 张。",
      "匯出已取消——已匯出 {0} / {1} 張。", "Exportation annulée — {0} / {1} images exportées.",
      "Export abgebrochen — {0} / {1} Bilder exportiert.",
      "エクスポートを中止しました — {0} / {1} 枚をエクスポート済み。"}},
    {"language_changed",
     {"Language changed to", "界面语言已切换为", "介面語言已切換為", "Langue changée :",
      "Sprache geändert zu", "言語を変更しました："}},

    // Image viewer and film strip.
    {"zoom", {"Zoom", "缩放", "縮放", "Zoom", "Zoom", "ズーム"}},
    {"fit_to_window",
     {"Fit to Window", "适合窗口", "符合視窗", "Ajuster à la fenêtre", "An Fenster anpassen",
      "ウィンドウに合わせる"}},
    {"apply", {"Apply", "应用", "套用", "Appliquer", "Anwenden", "適用"}},
    {"frame_failed",
     {"Failed to load this frame", "无法加载此画格", "無法載入此畫格",
      "Impossible de charger cette image", "Dieses Bild konnte nicht geladen werden",
      "このコマを読み込めませんでした"}},

    // Lens calibration panel.
    {"calibration",
     {"Lens Calibration", "镜头校正", "鏡頭校正", "Correction d'objectif", "Objektivkorrektur",
      "レンズ補正"}},
    {"camera_make",
     {"Camera Make:", "相机品牌：", "相機品牌：", "Marque de l'appareil :", "Kamerahersteller:",
      "カメラメーカー："}},
    {"camera_model_label",
     {"Camera Model:", "相机型号：", "相機型號：", "Modèle de l'appareil :", "Kameramodell:",
      "カメラ機種："}},
    {"lens_make",
     {"Lens Make:", "镜头品牌：", "鏡頭品牌：", "Marque de l'objectif :", "Objektivhersteller:",
      "レンズメーカー："}},
    {"lens_model_label",
     {"Lens Model:", "镜头型号：", "鏡頭型號：", "Modèle de l'objectif :", "Objektivmodell:",
      "レンズモデル："}},
    {"focal_length",
     {"Focal Length:", "焦距：", "焦距：", "Focale :", "Brennweite:", "焦点距離："}},
    {"aperture", {"Aperture:", "光圈：", "光圈：", "Ouverture :", "Blende:", "絞り："}},
    {"lens_correction",
     {"Enable Lens Correction", "启用镜头校正", "啟用鏡頭校正",
      "Activer la correction d'objectif", "Objektivkorrektur aktivieren",
      "レンズ補正を有効にする"}},
    {"no_lens_presets",
     {"No lens presets", "没有镜头预设", "沒有鏡頭預設", "Aucun préréglage d'objectif",
      "Keine Objektivpresets", "レンズプリセットがありません"}},
    {"load_lens_preset", {"Load", "加载", "載入", "Charger", "Laden", "読み込む"}},
    {"save_lens_preset", {"Save", "保存", "儲存", "Enregistrer", "Speichern", "保存"}},
    {"delete_lens_preset", {"Delete", "删除", "刪除", "Supprimer", "Löschen", "削除"}},
    {"lens_preset_name_title",
     {"Save Lens Preset", "保存镜头预设", "儲存鏡頭預設", "Enregistrer le préréglage d'objectif",
      "Objektivpreset speichern", "レンズプリセットを保存"}},
    {"lens_preset_name_prompt",
     {"Preset name:", "预设名称：", "預設名稱：", "Nom du préréglage :", "Presetname:",
      "プリセット名："}},
    {"lens_preset_name_required",
     {"Enter a preset name.", "请输入预设名称。", "請輸入預設名稱。",
      "Saisissez un nom de préréglage.", "Geben Sie einen Presetnamen ein.",
      "プリセット名を入力してください。"}},
    {"overwrite_lens_preset_title",
     {"Overwrite Lens Preset", "覆盖镜头预设", "覆寫鏡頭預設",
      "Écraser le préréglage d'objectif", "Objektivpreset überschreiben",
      "レンズプリセットを上書き"}},
    {"overwrite_lens_preset_message",
     {"A lens preset named \"{}\" already exists. Overwrite it?",
      "名为“{}”的镜头预设已存在。是否覆盖？", "名為「{}」的鏡頭預設已存在。是否覆寫？",
      "Un préréglage d'objectif nommé « {} » existe déjà. Voulez-vous l'écraser ?",
      "Das Objektivpreset „{}“ ist bereits vorhanden. Möchten Sie es überschreiben?",
      "「{}」という名前のレンズプリセットは既に存在します。上書きしますか？"}},
    {"delete_lens_preset_title",
     {"Delete Lens Preset", "删除镜头预设", "刪除鏡頭預設", "Supprimer le préréglage d'objectif",
      "Objektivpreset löschen", "レンズプリセットを削除"}},
    {"delete_lens_preset_message",
     {"Delete lens preset \"{}\"?", "是否删除镜头预设“{}”？", "是否刪除鏡頭預設「{}」？",
      "Voulez-vous supprimer le préréglage d'objectif « {} » ?",
      "Möchten Sie das Objektivpreset „{}“ löschen?", "レンズプリセット「{}」を削除しますか？"}},
    {"lens_preset_error_title",
     {"Lens Preset Error", "镜头预设错误", "鏡頭預設錯誤", "Erreur de préréglage d'objectif",
      "Fehler beim Objektivpreset", "レンズプリセットのエラー"}},
    {"lens_preset_error_detail",
     {"The preset data is invalid, unavailable, or could not be accessed.",
      "预设数据无效、不可用或无法访问。", "預設資料無效、無法使用或無法存取。",
      "Les données du préréglage sont invalides, indisponibles ou inaccessibles.",
      "Die Presetdaten sind ungültig, nicht verfügbar oder nicht zugänglich.",
      "プリセットのデータが無効か、利用できないか、アクセスできませんでした。"}},
    {"lens_preset_load_error",
     {"Failed to load lens preset: {}", "加载镜头预设失败：{}", "載入鏡頭預設失敗：{}",
      "Impossible de charger le préréglage d'objectif : {}",
      "Objektivpreset konnte nicht geladen werden: {}",
      "レンズプリセットを読み込めませんでした：{}"}},
    {"lens_preset_save_error",
     {"Failed to save lens preset: {}", "保存镜头预设失败：{}", "儲存鏡頭預設失敗：{}",
      "Impossible d'enregistrer le préréglage d'objectif : {}",
      "Objektivpreset konnte nicht gespeichert werden: {}",
      "レンズプリセットを保存できませんでした：{}"}},
    {"lens_preset_delete_error",
     {"Failed to delete lens preset: {}", "删除镜头预设失败：{}", "刪除鏡頭預設失敗：{}",
      "Impossible de supprimer le préréglage d'objectif : {}",
      "Objektivpreset konnte nicht gelöscht werden: {}",
      "レンズプリセットを削除できませんでした：{}"}},

    // Progress and roll-analysis dialogs.
    {"analysis", {"Analysis", "分析", "分析", "Analyse", "Analyse", "解析"}},
    {"analyzing_images",
     {"Analyzing images…", "正在分析图像…", "正在分析影像…", "Analyse des images…",
      "Bilder werden analysiert…", "画像を解析中…"}},
    {"analyzing_n_of_m",
     {"Analyzing image {0} / {1}…", "正在分析第 {0} / {1} 张…", "正在分析第 {0} / {1} 張…",
      "Analyse de l'image {0} / {1}…", "Analysiere Bild {0} / {1}…", "画像 {0} / {1} を解析中…"}},
    {"exporting_n_of_m",
     {"Exporting image {0} / {1}…", "正在导出第 {0} / {1} 张…", "正在匯出第 {0} / {1} 張…",
      "Exportation de l'image {0} / {1}…", "Exportiere Bild {0} / {1}…",
      "画像 {0} / {1} をエクスポート中…"}},
    {"roll_analysis_question",
     {"Please make sure all negatives were scanned with identical settings (aperture, "
      "shutter, ISO).",
      "请确认所有底片均以相同设置（光圈、快门、ISO）扫描。",
      "請確認所有底片皆以相同設定（光圈、快門、ISO）掃描。",
      "Assurez-vous que tous les négatifs ont été numérisés avec des réglages identiques "
      "(ouverture, vitesse, ISO).",
      "Bitte stellen Sie sicher, dass alle Negative mit identischen Einstellungen (Blende, "
      "Verschlusszeit, ISO) digitalisiert wurden.",
      "すべてのネガが同じ設定（絞り、シャッター速度、ISO）でスキャンされていることを確認してく"
      "ださい。"}},
    {"inset", {"Inset:", "内缩：", "內縮：", "Retrait :", "Randabstand:", "内側マージン："}},
    {"confirm", {"Confirm", "确认", "確認", "Confirmer", "Bestätigen", "確認"}},
    {"cancel", {"Cancel", "取消", "取消", "Annuler", "Abbrechen", "キャンセル"}},

    // Copy-settings dialog.
    {"copy_settings_dialog_title",
     {"Sync Settings", "同步设置", "同步設定", "Synchroniser les réglages",
      "Einstellungen synchronisieren", "設定を同期"}},
    {"copy_settings_select_label",
     {"Select which settings to copy to all frames:", "选择要复制到全部画格的设置：",
      "選擇要複製到全部畫格的設定：", "Choisissez les réglages à copier sur toutes les images :",
      "Wählen Sie die Einstellungen, die auf alle Bilder übertragen werden sollen:",
      "すべてのコマにコピーする設定を選択してください："}},
    {"copy_rotation", {"Rotation", "旋转", "旋轉", "Rotation", "Drehung", "回転"}},
    {"copy_flip",
     {"Horizontal flip", "水平翻转", "水平翻轉", "Retournement horizontal",
      "Horizontale Spiegelung", "左右反転"}},
    {"copy_gate", {"Gate", "片门", "片門", "Fenêtre", "Bildfenster", "ゲート"}},
    {"copy_print_options",
     {"Print options (exposure, contrast, chroma)", "冲印选项（曝光、对比度、色度）",
      "沖印選項（曝光、對比度、色度）", "Options de tirage (exposition, contraste, chroma)",
      "Abzugsoptionen (Belichtung, Kontrast, Buntheit)", "プリント設定（露光、コントラスト、彩度）"}},
    {"copy_cmy_velmora",
     {"CMY filters", "CMY 滤色", "CMY 濾色", "Filtres CMJ", "CMY-Filter", "CMY フィルター"}},
    {"ok", {"OK", "确定", "確定", "OK", "OK", "OK"}},

    // Crash report dialog.
    {"crash_dialog_title",
     {"Unexpected Error", "意外错误", "意外錯誤", "Erreur inattendue", "Unerwarteter Fehler",
      "予期しないエラー"}},
    {"crash_dialog_message",
     {"Velmora encountered an unexpected error. The app will try to continue. You can send "
      "an anonymous crash report to help fix this — it contains exactly the text shown "
      "below, nothing else.",
      "Velmora 遇到了意外错误，程序将尝试继续运行。您可以发送一份匿名崩溃报告来帮助修复此问题"
      "——报告只包含下方显示的文本，不含其他任何内容。",
      "Velmora 發生了非預期的錯誤，程式將嘗試繼續執行。您可以傳送一份匿名當機報告來協助修正此"
      "問題——報告只包含下方顯示的文字，不含其他任何內容。",
      "Velmora a rencontré une erreur inattendue. L'application va tenter de continuer. Vous "
      "pouvez envoyer un rapport de plantage anonyme pour aider à corriger ce problème — il "
      "contient exactement le texte affiché ci-dessous, rien d'autre.",
      "Velmora ist auf einen unerwarteten Fehler gestoßen. Die App versucht, weiterzulaufen. "
      "Sie können einen anonymen Absturzbericht senden, um bei der Behebung zu helfen — er "
      "enthält genau den unten angezeigten Text, sonst nichts.",
      "Velmora で予期しないエラーが発生しました。アプリは動作の継続を試みます。修正に役立てる"
      "ため、匿名のクラッシュレポートを送信できます — レポートには下に表示されているテキストだけ"
      "が含まれ、それ以外は含まれません。"}},
    {"crash_send",
     {"Send Report", "发送报告", "傳送報告", "Envoyer le rapport", "Bericht senden",
      "レポートを送信"}},
    {"crash_dont_send",
     {"Don't Send", "不发送", "不傳送", "Ne pas envoyer", "Nicht senden", "送信しない"}},
    {"crash_sending",
     {"Sending…", "正在发送…", "正在傳送…", "Envoi…", "Wird gesendet…", "送信中…"}},
    {"crash_sent",
     {"Report sent. Thank you!", "报告已发送，谢谢！", "報告已傳送，謝謝！",
      "Rapport envoyé. Merci !", "Bericht gesendet. Vielen Dank!",
      "レポートを送信しました。ありがとうございます！"}},
    {"crash_saved_fallback",
     {"Could not send the report. It was saved to:\n{}", "无法发送报告。报告已保存到：\n{}",
      "無法傳送報告。報告已儲存至：\n{}",
      "Impossible d'envoyer le rapport. Il a été enregistré dans :\n{}",
      "Der Bericht konnte nicht gesendet werden. Er wurde gespeichert unter:\n{}",
      "レポートを送信できませんでした。次の場所に保存しました：\n{}"}},
    {"crash_not_sent_not_saved",
     {"Could not send the report, and it could not be saved either.",
      "无法发送报告，也无法保存报告。", "無法傳送報告，也無法儲存報告。",
      "Impossible d'envoyer le rapport, et il n'a pas pu être enregistré non plus.",
      "Der Bericht konnte weder gesendet noch gespeichert werden.",
      "レポートを送信できず、保存もできませんでした。"}},

    // Scanner import window.
    {"scanner_window_title",
     {"Contact Sheet", "Contact Sheet", "Contact Sheet", "Planche contact", "Kontaktabzug",
      "コンタクトシート"}},
    {"sheet_n_of_m",
     {"Sheet {0} / {1}", "页 {0} / {1}", "頁 {0} / {1}", "Feuille {0} / {1}", "Blatt {0} / {1}",
      "シート {0} / {1}"}},
    {"sheets", {"Sheets", "扫描页", "掃描頁", "Feuilles", "Blätter", "シート"}},
    {"add_sheet",
     {"Add Sheet", "添加扫描页", "新增掃描頁", "Ajouter une feuille", "Blatt hinzufügen",
      "シートを追加"}},
    {"remove_sheet",
     {"Remove Sheet", "移除扫描页", "移除掃描頁", "Retirer la feuille", "Blatt entfernen",
      "シートを削除"}},
    {"orientation", {"Orientation", "方向", "方向", "Orientation", "Ausrichtung", "向き"}},
    {"apply_orientation",
     {"Rotation and Flip to All Sheets", "将旋转和翻转应用到所有扫描页",
      "將旋轉和翻轉套用到所有掃描頁", "Rotation et retournement sur toutes les feuilles",
      "Drehung und Spiegelung auf alle Blätter", "回転と反転をすべてのシートに適用"}},
    {"positive_preview",
     {"Invert", "反相", "反相", "Inverser", "Invertieren", "ネガポジ反転"}},
    {"straighten",
     {"Straighten", "校正倾斜", "校正傾斜", "Redresser", "Begradigen", "傾き補正"}},
    {"frames", {"Frames", "画格", "畫格", "Images", "Bilder", "コマ"}},
    {"format_label", {"Format", "画幅", "畫幅", "Format", "Format", "フォーマット"}},
    {"format_free", {"Free", "自由", "自由", "Libre", "Frei", "フリー"}},
    {"format_custom",
     {"Custom", "自定义", "自訂", "Personnalisé", "Benutzerdefiniert", "カスタム"}},
    {"add_frame",
     {"Add Frame", "添加画格", "新增畫格", "Ajouter une image", "Bild hinzufügen",
      "コマを追加"}},
    {"auto_array",
     {"Divide Strip", "分割片条", "分割片條", "Diviser la bande", "Streifen teilen",
      "ストリップを分割"}},
    {"divide_count",
     {"Number of frames", "画格数量", "畫格數量", "Nombre d'images", "Anzahl der Bilder",
      "コマ数"}},
    {"direction", {"Direction", "方向", "方向", "Direction", "Richtung", "方向"}},
    {"horizontal", {"Horizontal", "水平", "水平", "Horizontale", "Horizontal", "横"}},
    {"vertical", {"Vertical", "垂直", "垂直", "Verticale", "Vertikal", "縦"}},
    {"copy_layout",
     {"Copy Layout to All Sheets", "将布局复制到所有扫描页", "將版面配置複製到所有掃描頁",
      "Copier la disposition sur toutes les feuilles", "Layout auf alle Blätter übertragen",
      "レイアウトをすべてのシートにコピー"}},
    {"import_frames",
     {"Import Frames", "导入画格", "匯入畫格", "Importer les images", "Bilder importieren",
      "コマを読み込む"}},
    {"frames_total",
     {"{} frames total", "共 {} 个画格", "共 {} 個畫格", "{} images au total",
      "{} Bilder insgesamt", "合計 {} コマ"}},
    {"sheets_not_cut",
     {"These sheets could not be cut and were left out:\n{}",
      "以下扫描页无法裁切，已跳过：\n{}", "以下掃描頁無法裁切，已略過：\n{}",
      "Ces feuilles n'ont pas pu être découpées et ont été ignorées :\n{}",
      "Diese Blätter konnten nicht zugeschnitten werden und wurden ausgelassen:\n{}",
      "次のシートは切り出せなかったため、除外しました：\n{}"}},
    {"no_frames_imported",
     {"No frame was imported. These sheets could not be cut:\n{}",
      "未导入任何画格。以下扫描页无法裁切：\n{}", "未匯入任何畫格。以下掃描頁無法裁切：\n{}",
      "Aucune image n'a été importée. Ces feuilles n'ont pas pu être découpées :\n{}",
      "Es wurde kein Bild importiert. Diese Blätter konnten nicht zugeschnitten werden:\n{}",
      "コマは読み込まれませんでした。次のシートは切り出せませんでした：\n{}"}},

    // Metadata panel.
    {"image_metadata",
     {"Image Metadata", "图像元数据", "影像中繼資料", "Métadonnées de l'image", "Bildmetadaten",
      "画像メタデータ"}},
    {"image_dimensions",
     {"Dimensions", "尺寸", "尺寸", "Dimensions", "Abmessungen", "サイズ"}},
    {"image_channels", {"Channels", "通道", "通道", "Canaux", "Kanäle", "チャンネル"}},
    {"image_format", {"Format", "格式", "格式", "Format", "Format", "形式"}},
    {"creation_date",
     {"Creation Date", "创建日期", "建立日期", "Date de création", "Erstellungsdatum",
      "作成日"}},
    {"exposure_params", {"Exposure", "曝光", "曝光", "Exposition", "Belichtung", "露出"}},
    {"camera_model", {"Camera", "相机", "相機", "Appareil", "Kamera", "カメラ"}},
    {"lens_model", {"Lens", "镜头", "鏡頭", "Objectif", "Objektiv", "レンズ"}},

    // Kept for completeness; no window reads these.
    {"input_file_placeholder",
     {"Input file path...", "输入文件路径...", "輸入檔案路徑...", "Chemin du fichier d'entrée...",
      "Pfad der Eingabedatei...", "入力ファイルのパス..."}},
    {"import", {"Import", "导入", "匯入", "Importer", "Importieren", "読み込み"}},
    {"sync", {"Sync", "同步", "同步", "Synchroniser", "Synchronisieren", "同期"}},
    {"file_operations",
     {"File Operations", "文件操作", "檔案操作", "Opérations sur les fichiers",
      "Dateioperationen", "ファイル操作"}},
    {"paper_simulation",
     {"Paper Simulation", "相纸模拟", "相紙模擬", "Simulation du papier", "Papiersimulation",
      "印画紙シミュレーション"}},
    {"output_file_placeholder",
     {"Output file path...", "输出文件路径...", "輸出檔案路徑...",
      "Chemin du fichier de sortie...", "Pfad der Ausgabedatei...", "出力ファイルのパス..."}},
    {"author", {"Author:", "作者：", "作者：", "Auteur :", "Autor:", "作者："}},
    {"eula", {"EULA", "许可协议", "授權協議", "CLUF", "Lizenz", "利用規約"}},
    {"error_no_output_path",
     {"Error: Output path not specified", "错误：未指定输出路径", "錯誤：未指定輸出路徑",
      "Erreur : chemin de sortie non spécifié", "Fehler: Kein Ausgabepfad angegeben",
      "エラー：出力パスが指定されていません"}},
    {"mode", {"Mode", "模式", "模式", "Mode", "Modus", "モード"}},
    {"screen_model", {"Screen", "屏幕", "螢幕", "Écran", "Bildschirm", "スクリーン"}},
    {"gamma", {"Gamma", "伽马", "伽瑪", "Gamma", "Gamma", "ガンマ"}},
    {"correction_options",
     {"Correction Options", "校正选项", "校正選項", "Options de correction",
      "Korrekturoptionen", "補正オプション"}},
    {"distortion",
     {"Distortion", "畸变", "變形", "Distorsion", "Verzeichnung", "歪曲収差"}},
    {"chromatic_aberration",
     {"Chromatic Aberration", "色差", "色差", "Aberration chromatique",
      "Chromatische Aberration", "色収差"}},
    {"vignetting", {"Vignetting", "暗角", "暗角", "Vignetage", "Vignettierung", "周辺減光"}},
    {"error_rotating_image",
     {"Error rotating image:", "旋转图像出错：", "旋轉影像時發生錯誤：",
      "Erreur lors de la rotation de l'image :", "Fehler beim Drehen des Bildes:",
      "画像の回転エラー："}},
    {"error_flipping_image",
     {"Error flipping image:", "翻转图像出错：", "翻轉影像時發生錯誤：",
      "Erreur lors du retournement de l'image :", "Fehler beim Spiegeln des Bildes:",
      "画像の反転エラー："}},
    {"error_preview_refused",
     {"Preview image refused:", "预览图像被拒绝：", "預覽影像遭拒：",
      "Image d'aperçu refusée :", "Vorschaubild abgelehnt:", "プレビュー画像を表示できません："}},
    {"enable_lens_correction",
     {"Enable Lens Correction", "启用镜头校正", "啟用鏡頭校正",
      "Activer la correction d'objectif", "Objektivkorrektur aktivieren",
      "レンズ補正を有効にする"}},
    {"apply_correction",
     {"Apply Correction", "应用校正", "套用校正", "Appliquer la correction",
      "Korrektur anwenden", "補正を適用"}},
    {"output_histogram",
     {"Output Histogram", "输出直方图", "輸出直方圖", "Histogramme de sortie",
      "Ausgabehistogramm", "出力ヒストグラム"}},
    {"cyan", {"Cyan", "青", "青", "Cyan", "Cyan", "シアン"}},
    {"magenta", {"Magenta", "品红", "洋紅", "Magenta", "Magenta", "マゼンタ"}},
    {"yellow", {"Yellow", "黄", "黃", "Jaune", "Gelb", "イエロー"}},
    {"delete", {"Delete", "删除", "刪除", "Supprimer", "Löschen", "削除"}},
    {"camera", {"Camera", "相机", "相機", "Appareil photo", "Kamera", "カメラ"}},
    {"scanner", {"Scanner", "扫描仪", "掃描器", "Scanner", "Scanner", "スキャナー"}},
    {"frames_count",
     {"{} frames", "{} 个画格", "{} 個畫格", "{} images", "{} Bilder", "{} コマ"}},
};

#undef VELMORA_ISSUE_BODY

// Builds the whole table in three steps: the entries with the same text in every language, the
// translated rows, and last the maker line. The last step reads the "eula" entry back out of the
// table, so it has to come after the rows.
Translations build_table() {
    Translations table;
    // Stores one text under every code, so that tr finds it directly for each language and needs
    // no fallback. The table is captured by reference and filled in place.
    auto same_everywhere = [&table](const std::string& key, const std::string& text) {
        auto& entry = table[key];
        // emplace does not overwrite: if the key already had a text for this code, that text would
        // remain.
        for (std::string_view code : CODES) entry.emplace(std::string(code), text);
    };
    same_everywhere("app_title", PRODUCT_NAME);
    // A version of 1.2.0, for example, is shown as v1.2.0 in every language.
    same_everywhere("version", "v" + APP_VERSION);
    for (const Row& row : ROWS) {
        // Indexing creates the inner map on first use, so a new row needs no registration anywhere
        // else to be found by tr.
        auto& entry = table[row.key];
        // The index i ties the two arrays together: column 3 of the row goes under CODES[3], which
        // is "fr". For the key "reset" that stores "Réinitialiser" under "fr".
        for (std::size_t i = 0; i < CODES.size(); ++i)
            entry.emplace(std::string(CODES[i]), row.text[i]);
    }
    // The maker line: the maker's site and licence page, links drawn white and
    // underlined; only the licence link's text (the "eula" row) differs by language.
    auto& copyright = table["copyright"];
    for (std::string_view code : CODES) {
        // Begins with a space because it directly follows the closing quote of the href value, and
        // ends with the bracket that closes the opening tag, so the link text can be appended
        // straight after it. The raw literal keeps the inner quotes unescaped.
        const std::string link_style = R"( style="color:#FFFFFF; text-decoration:underline;">)";
        copyright.emplace(std::string(code),
                          "\u00a9 <a href=\"" + std::string(MAKER_WEB_SITE) + "\"" + link_style +
                              std::string(MAKER_DISPLAY_NAME) + "</a> " + std::string(COPYRIGHT_YEAR) +
                              " \u00b7 <a href=\"" + std::string(MAKER_LICENCE_PAGE) + "\"" +
                              link_style + table.at("eula").at(std::string(code)) + "</a>");
    }
    return table;
}

}  // namespace

const Translations& translations() {
    // Built on the first call rather than at program start. The language guarantees that
    // simultaneous first callers wait for a single construction, and as the table is constant
    // afterwards, reading it from several threads needs no lock. If building throws, the next call
    // tries again. The returned reference stays valid until static objects are destroyed at exit.
    static const Translations table = build_table();
    return table;
}

// Looks for the text in the wanted language, then in the default one, and finally gives back the
// key. So tr("reset", "fr") gives "Réinitialiser", an unlisted language gives the default text of
// "reset", and an unknown key "abc" gives "abc". Codes are compared exactly: "zh" or "zh-CN" does
// not find "zh_CN". Placeholders come back unfilled, and the result is a copy the caller may
// change.
std::string tr(std::string_view key, std::string_view lang_code) {
    const Translations& table = translations();
    const auto entry = table.find(key);
    // An unknown key is no error: the key itself appears on screen, where a misspelling is easy to
    // notice.
    if (entry == table.end()) return std::string(key);
    if (auto text = entry->second.find(lang_code); text != entry->second.end()) return text->second;
    // Reached for a language code that is not in CODES, since build_table gives each entry a text
    // for all of CODES.
    if (auto text = entry->second.find(DEFAULT_LANGUAGE); text != entry->second.end())
        return text->second;
    // Left for the case that DEFAULT_LANGUAGE is itself not one of CODES; otherwise the lookup
    // before it has already succeeded.
    return std::string(key);
}

// Replaces {0}, {1} and so on by the value with that index, in one pass from left to right. "Sheet
// {0} / {1}" with the values 2 and 5 becomes "Sheet 2 / 5". A number may occur several times or in
// any order. Inserted values are not scanned again, so a file name that contains "{1}" stays as it
// is; replacing one placeholder after another over the whole text would lose that property.
std::string fill_numbered(std::string_view text, const std::vector<std::string>& values) {
    std::string out;
    // Only a starting size: the string still grows when the values are longer than their
    // placeholders.
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '{') {
            // The nearest closing brace ends the candidate. In "{a{0}}" the first candidate is
            // "a{0", which is not a number, so a single brace is copied and the scan goes on to
            // find the real {0} behind it.
            const std::size_t close = text.find('}', at + 1);
            const std::string_view digits =
                close == std::string_view::npos ? std::string_view() : text.substr(at + 1, close - at - 1);
            // The limit of three digits keeps the index at 999 or less, so the conversion below
            // cannot overflow however long a run of digits the text holds. An empty pair {} fails
            // the test and is left for fill_brace, as is a named placeholder such as {logs}.
            const bool numeric = !digits.empty() && digits.size() <= 3 &&
                                 std::all_of(digits.begin(), digits.end(),
                                             [](char c) { return c >= '0' && c <= '9'; });
            if (numeric) {
                std::size_t index = 0;
                // Decimal accumulation: "12" gives 1, then 1 * 10 + 2 = 12. Leading zeros do no
                // harm, so {01} means the same as {1}.
                for (const char c : digits) index = index * 10 + static_cast<std::size_t>(c - '0');
                // An index without a value is not an error. With two values, {2} falls through to
                // the plain copy below and stays visible in the result.
                if (index < values.size()) {
                    out += values[index];
                    // Continues behind the closing brace, which skips the placeholder and leaves
                    // the inserted value out of the scan.
                    at = close + 1;
                    continue;
                }
            }
        }
        // Copies one byte, not one character. UTF-8 text survives this because the bytes of its
        // multi-byte characters are all above the ASCII range and so cannot be mistaken for a
        // brace or a digit.
        out += text[at++];
    }
    return out;
}

// Translates a message that was already put together in the default language, by matching it
// against the known patterns. With the row "raw_decoder_stopped" among the keys, "The raw decoder
// stopped on a.dng: bad data" becomes "Le décodeur RAW s'est arrêté sur a.dng : bad data" for
// "fr". The name and the detail are carried over untranslated. The first pattern that fits
// decides, so the order of STOP_MESSAGE_KEYS matters if two could match the same message.
std::string message_text(std::string_view message, std::string_view lang_code) {
    // The English text of each row with a name {0} and a detail {1}, which never holds
    // the separator between them; the name may.
    for (const char* key : STOP_MESSAGE_KEYS) {
        // Kept in a local string because the three views below point into it; viewing the
        // temporary result of tr directly would leave them dangling.
        const std::string english = tr(key, DEFAULT_LANGUAGE);
        // Each key must name a row whose default text holds {0} and, somewhere after it, {1}: the
        // positions are used below as they are, without a test for a missing placeholder.
        const std::size_t name_at = english.find("{0}"), detail_at = english.find("{1}");
        const std::string_view lead(english.data(), name_at);
        // The 3 is the length of "{0}". In "The raw decoder stopped on {0}: {1}" the placeholders
        // stand at 27 and 32, so the separator has 32 - 27 - 3 = 2 characters, a colon and a
        // space.
        const std::string_view separator(english.data() + name_at + 3, detail_at - name_at - 3);
        // Runs up to the terminating null of the string, and is empty when {1} ends the text;
        // every message then passes the ends_with test.
        const std::string_view tail(english.data() + detail_at + 3);
        // The length is compared first so that the beginning and the end cannot claim the same
        // characters of a short message. Without it the subtraction in the next step could wrap
        // below zero, as the sizes are unsigned.
        if (message.size() < lead.size() + separator.size() + tail.size() || !message.starts_with(lead) ||
            !message.ends_with(tail))
            continue;
        // What remains is name, separator and detail: "a.dng: bad data" in the example above.
        const std::string_view middle = message.substr(lead.size(), message.size() - lead.size() - tail.size());
        // The last separator divides the two. From "roll: 3.dng: bad data" the name is "roll:
        // 3.dng" and the detail "bad data"; a search from the front would cut the name after
        // "roll".
        const std::size_t split = middle.rfind(separator);
        if (split == std::string_view::npos) continue;
        // Both values go through fill_numbered in a single call, so braces inside the name or the
        // detail are not taken for placeholders, and the target language may arrange the two as
        // its sentence needs.
        return fill_numbered(tr(key, lang_code), {std::string(middle.substr(0, split)),
                                                  std::string(middle.substr(split + separator.size()))});
    }
    // A message that fits none of the patterns comes back unchanged, in whatever language it was
    // written.
    return std::string(message);
}

// Finds the code for a name as listed in LANGUAGE_CODES, by an exact, case-sensitive comparison;
// the first match counts. Unlike tr it does not fall back to the default language: an unknown name
// gives nullopt and the caller decides. The view refers to the text held by LANGUAGE_CODES and is
// not a copy. That list is separate from CODES, so a language present there but not in CODES would
// be found here while tr shows default texts for it.
std::optional<std::string_view> code_for_language_name(std::string_view name) {
    for (const Language& language : LANGUAGE_CODES)
        if (language.name == name) return language.code;
    return std::nullopt;
}

// The reverse lookup over the same list, with the same exact comparison and nullopt for an unknown
// code. As both directions return the first match, going from name to code and back yields the
// same name only while names and codes are unique in the list.
std::optional<std::string_view> language_name_for_code(std::string_view code) {
    for (const Language& language : LANGUAGE_CODES)
        if (language.code == code) return language.name;
    return std::nullopt;
}

// Fills the single unnumbered placeholder: "{} frames total" with "12" becomes "12 frames total".
// Just the first {} is replaced, so a text with two of them keeps the second, and braces inside
// the value are inserted as they are. The text is copied first, which leaves the caller's view
// untouched.
std::string fill_brace(std::string_view text, std::string_view value) {
    std::string out(text);
    // The 2 is the length of "{}". A text without the placeholder is returned unchanged and the
    // value is dropped without an error, which is also what happens to a text with numbered
    // placeholders; those belong to fill_numbered.
    if (const std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace velmora::i18n
