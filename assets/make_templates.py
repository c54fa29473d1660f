#!/usr/bin/python3
"""Generates the built-in Shopee mass-upload templates in assets/templates/.

Run from the repository root with Debian's Python (it has python3-openpyxl):

    /usr/bin/python3 assets/make_templates.py

The workbooks follow the layout of Shopee's own templates: a "Template" sheet whose rows 1 to 6
are the header block (machine keys, the template identity, column names, Mandatory/Optional,
help texts, input rules) with products from row 7, the guidance and sample sheets, and the
hidden sheets that feed the drop-down lists. The export step relies on the columns it fills
being at their letters; the rest is there so that our editing is tried on real structure.
"""

import datetime
import hashlib
import io
import os
import re
import zipfile

import openpyxl
from openpyxl.styles import Alignment, Font, PatternFill
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")
FIXED_TIME = datetime.datetime(2024, 6, 1, 0, 0, 0)
UNIX_TIME = "1717200000"
LAST_ROW = 10006  # drop-downs cover the product rows 7 to LAST_ROW

MANDATORY, OPTIONAL, CONDITIONAL = "Mandatory", "Optional", "Conditional Mandatory"

# (machine key, column name, row 4, help text, input rule) for columns A to AI.
COMMON = [
    ("ps_category|{cat}|0", "Category", MANDATORY,
     "Choose the category that fits the product best.", "Category ID"),
    ("ps_product_name|1|0", "Product Name", MANDATORY,
     "Name of the product as buyers see it.", "Length: 1-120 characters"),
    ("ps_product_description|1|0", "Product Description", MANDATORY,
     "Describe the product: features, size, usage.", "Length: 1-3000 characters"),
    ("ps_maximum_purchase_quantity|0|0", "Maximum Purchase Quantity", OPTIONAL,
     "Most units one buyer may order.", "Range: 1-999999"),
    ("ps_maximum_purchase_quantity_start_date|0|0", "Maximum Purchase Quantity - Start Date", OPTIONAL,
     "First day of the purchase limit.", "Format: DD/MM/YYYY"),
    ("ps_maximum_purchase_quantity_time_period|0|0", "Maximum Purchase Quantity - Time Period (in Days)", OPTIONAL,
     "Length of the purchase limit period.", "Range: 1-365"),
    ("ps_maximum_purchase_quantity_end_date|0|0", "Maximum Purchase Quantity - End Date", OPTIONAL,
     "Last day of the purchase limit.", "Format: DD/MM/YYYY"),
    ("ps_minimum_purchase_quantity|0|0", "Minimum Purchase Quantity", OPTIONAL,
     "Fewest units one order must hold.", "Range: 1-999999"),
    ("ps_sku_parent_short|0|0", "Parent SKU", OPTIONAL,
     "Your own code for the product.", "Length: 0-100 characters"),
    ("et_title_variation_integration_no|0|0", "Variation Integration No.", CONDITIONAL,
     "Same number for every row of one product with variations.", "Whole number"),
    ("et_title_variation_1|0|0", "Variation Name1", CONDITIONAL,
     "Name of the first variation, e.g. Colour.", "Length: 1-14 characters"),
    ("et_title_option_for_variation_1|0|0", "Option for Variation 1", CONDITIONAL,
     "Option of the first variation, e.g. Red.", "Length: 1-20 characters"),
    ("et_title_image_per_variation|0|3", "Image per Variation", OPTIONAL,
     "Image address for this option.", "URL"),
    ("et_title_variation_2|0|0", "Variation Name2", OPTIONAL,
     "Name of the second variation, e.g. Size.", "Length: 1-14 characters"),
    ("et_title_option_for_variation_2|0|0", "Option for Variation 2", OPTIONAL,
     "Option of the second variation, e.g. XL.", "Length: 1-20 characters"),
    ("ps_price|1|1", "Price", MANDATORY,
     "Selling price in the local currency.", "Range: 0.1-999999"),
    ("ps_stock|0|1", "Stock", OPTIONAL,
     "Units available.", "Range: 0-999999"),
    ("ps_sku_short|0|0", "SKU", OPTIONAL,
     "Your own code for this row.", "Length: 0-100 characters"),
    ("ps_new_size_chart|0|1", "Size Chart Template", OPTIONAL,
     "ID of a size chart template of the shop.", "Whole number"),
    ("et_title_size_chart|0|3", "Size Chart Image", OPTIONAL,
     "Image address of a size chart.", "URL"),
    ("ps_item_cover_image|0|3", "Cover image", MANDATORY,
     "Main image address of the product.", "URL"),
] + [
    ("ps_item_image_%d|0|3" % i, "Item Image %d" % i, OPTIONAL,
     "Further image address.", "URL") for i in range(1, 9)
] + [
    ("ps_weight|1|1", "Weight", MANDATORY, "Package weight in kg.", "Range: 0.01-1000"),
    ("ps_length|0|1", "Length", OPTIONAL, "Package length in cm.", "Whole number"),
    ("ps_width|0|1", "Width", OPTIONAL, "Package width in cm.", "Whole number"),
    ("ps_height|0|1", "Height", OPTIONAL, "Package height in cm.", "Whole number"),
    ("channel_id.18045|0|0", "Doorstep Delivery (Overseas)", CONDITIONAL,
     "Turn the overseas doorstep delivery channel on or off.", "On/Off"),
    ("ps_product_pre_order_dts|0|1", "Pre-order DTS", OPTIONAL,
     "Days to ship for pre-order products.", "Range: see Pre-order DTS Range"),
]

REGION_OF_ORIGIN = "Region of Origin"
INGREDIENT = "Ingredient"
KNOWN_ATTRIBUTE_IDS = {REGION_OF_ORIGIN: 100037, INGREDIENT: 100974, "Shelf Life": 100010}

BEAUTY_ATTRIBUTES = [
    "Shelf Life", "Expiry Date", "Skin Type", "Formulation", "Skin Concern", "Volume",
    "Quantity", "Pack Size", "Gender", "Hair Type", "Scent", "Fragrance Family",
    REGION_OF_ORIGIN,
    "Finish", "Coverage", "Shade", "SPF", "PA Rating", "Benefits", "Product Type", "Organic",
    "Vegan", "Cruelty Free", "Paraben Free", "Alcohol Free", "Fragrance Free", "Sulfate Free",
    "Silicone Free", "Mineral Oil Free", "Hypoallergenic", "Dermatologically Tested",
    "Waterproof", "Long Lasting", "Texture", "Application Area", "Nail Polish Type",
    "Lipstick Type", "Eye Shadow Type", "Mascara Type", "Brush Type", "Tool Material",
    "Hair Care Type", "Bath & Body Type", "Men's Care Type", "Perfume Concentration",
    "Manufacturer Name", "Manufacturer Address", "Packer Name", "Packer Address",
    "Importer Name", "Importer Address", "Cosmetics Notification No.", "Batch Number",
    "Active Ingredients", "Set Contents", "Refill Available",
    INGREDIENT,
    "Usage Instructions", "Storage Condition", "Halal Certified", "Age Group", "Body Part",
    "Suitable For", "Warranty Type", "Warranty Duration", "Model Number", "Product Size",
    "Colour", "Material", "Claims", "Certification",
]

FOOD_ATTRIBUTES = [
    "Shelf Life", "Expiry Date", "Net Weight", "Volume", "Quantity", "Pack Size", "Pack Type",
    "Flavour", "Dietary Needs", "Organic", "Halal", "Kosher", "Vegan", "Vegetarian",
    "Gluten Free",
    REGION_OF_ORIGIN,
    "Sugar Free", "Low Fat", "Caffeine Free", "Storage Condition", "Product Type", "Tea Type",
    "Coffee Type", "Coffee Bean Variety", "Roast Level", "Grind Type", "Noodle Type",
    "Snack Type", "Candy Type", "Chocolate Type", "Sauce Type", "Seasoning Type", "Rice Type",
    "Beverage Type", "Serving Size", "Number of Servings", "Allergen Information",
    INGREDIENT,
    "Nutrition Facts", "Manufacturer Name", "Manufacturer Address", "Importer Name",
    "Importer Address", "Batch Number", "Production Date", "Age Group", "Packaging Material",
    "Sweetener Type", "Milk Type",
]

# Attribute values offered as drop-downs (through HiddenAttr).
ATTRIBUTE_VALUES = {
    REGION_OF_ORIGIN: ["Japan", "Korea", "China", "Taiwan", "Thailand", "Singapore", "Malaysia",
                       "France", "Italy", "United States", "Others"],
    "Shelf Life": ["1 Month", "3 Months", "6 Months", "12 Months", "24 Months", "36 Months"],
    "Skin Type": ["All Skin Types", "Dry", "Oily", "Combination", "Sensitive", "Normal"],
    "Formulation": ["Cream", "Gel", "Lotion", "Oil", "Serum", "Foam", "Powder", "Spray"],
    "Gender": ["Unisex", "Female", "Male"],
    "Organic": ["Yes", "No"],
    "Vegan": ["Yes", "No"],
    "Halal": ["Yes", "No"],
    "Halal Certified": ["Yes", "No"],
    "Pack Type": ["Single", "Bundle", "Multipack"],
    "Flavour": ["Original", "Matcha", "Chocolate", "Strawberry", "Vanilla", "Soy Sauce", "Others"],
    "Storage Condition": ["Room Temperature", "Refrigerated", "Frozen"],
    "Roast Level": ["Light", "Medium", "Dark"],
}

BRANDS = ["No Brand", "Shiseido", "Kao", "Kose", "Meiji", "Morinaga", "Calbee", "Nissin",
          "Kanebo", "Lion", "Glico", "Ajinomoto"]

BEAUTY_LEAVES = [(100630 + 0, "Beauty")] + [
    (i, "Beauty/Skincare/%s" % n) for i, n in zip(range(100658, 100667), [
        "Facial Cleanser", "Toner", "Facial Moisturizer", "Facial Oil", "Facial Mist",
        "Facial Serum & Essence", "Face Scrub & Peel", "Face Mask & Packs", "Lip Care"])
] + [(i, "Beauty/Makeup/Item %d" % (i - 100864)) for i in range(100865, 100906)] + [
    (i, "Beauty/Beauty Tools/Item %d" % (i - 102001)) for i in range(102002, 102014)]

FOOD_LEAVES = [(100629, "Food & Beverages")] + [
    (i, "Food & Beverages/Convenience / Ready-to-eat/Item %d" % (i - 100644))
    for i in list(range(100645, 100655)) + [100656, 100657]
] + [(i, "Food & Beverages/Snacks/Item %d" % (i - 100779)) for i in range(100780, 100839)] + [
    (i, "Food & Beverages/Beverages/Item %d" % n)
    for n, i in enumerate([100847, 100848, 100850, 100856, 100857, 100858], 1)]

HEADER_FILLS = {MANDATORY: "FFC7CE", OPTIONAL: "DDEBF7", CONDITIONAL: "FFEB9C"}


def attribute_columns(names):
    columns = [("ps_brand|1|0", "Brand", MANDATORY, "Brand of the product; No Brand when none.",
                "Choose from the list")]
    next_id = 100100
    for name in names:
        attr_id = KNOWN_ATTRIBUTE_IDS.get(name)
        if attr_id is None:
            attr_id, next_id = next_id, next_id + 1
        rule = "Choose from the list" if name in ATTRIBUTE_VALUES else "Length: 0-500 characters"
        columns.append(("ps_product_global_attribute.%d|0|0" % attr_id, name, OPTIONAL,
                        "The product's %s." % name.lower(), rule))
    return columns


def fail_reason(key):
    return (key, "Fail Reason", OPTIONAL, "Filled in by Shopee when a row fails.", "")


def template_columns(kind):
    cat_flag = "0" if kind == "basic" else "1"
    columns = [(k.replace("{cat}", cat_flag), n, m, h, r) for k, n, m, h, r in COMMON]
    if kind == "basic":
        return columns + [fail_reason("et_title_reason|0|0")]
    attrs = BEAUTY_ATTRIBUTES if kind == "beauty" else FOOD_ATTRIBUTES
    return columns + attribute_columns(attrs) + [fail_reason("et_title_reason|0|0")]


def write_header(ws, kind, columns, top_category):
    template_id = hashlib.md5(("shopee-%s-template" % kind).encode()).hexdigest()
    identity = ["basic" if kind == "basic" else "advanced", template_id, top_category, UNIX_TIME]
    for col, (key, name, need, help_text, rule) in enumerate(columns, 1):
        ws.cell(row=1, column=col, value=key)
        ws.cell(row=3, column=col, value=name).font = Font(bold=True)
        ws.cell(row=4, column=col, value=need).fill = PatternFill("solid", fgColor=HEADER_FILLS[need])
        ws.cell(row=5, column=col, value=help_text).alignment = Alignment(wrap_text=True, vertical="top")
        ws.cell(row=6, column=col, value=rule)
        ws.column_dimensions[get_column_letter(col)].width = 22 if col > 3 else 30
    for col, value in enumerate(identity, 1):
        ws.cell(row=2, column=col, value=value)
    ws.row_dimensions[1].hidden = True
    ws.row_dimensions[2].hidden = True
    ws.row_dimensions[5].height = 60
    ws.freeze_panes = "D7"


def column_of(columns, name):
    for col, column in enumerate(columns, 1):
        if column[1] == name:
            return get_column_letter(col)
    raise KeyError(name)


def add_list(ws, formula, cells, title):
    dv = DataValidation(type="list", formula1=formula, allow_blank=True, showErrorMessage=True,
                        errorTitle=title, error="Choose a value from the list.")
    dv.add(cells)
    ws.add_data_validation(dv)


def add_number_rule(ws, kind, low, high, cells):
    dv = DataValidation(type=kind, operator="between", formula1=str(low), formula2=str(high),
                        allow_blank=True, showErrorMessage=True, error="Out of range.")
    dv.add(cells)
    ws.add_data_validation(dv)


def rows_of(letter):
    return "%s7:%s%d" % (letter, letter, LAST_ROW)


def add_common_validations(ws, columns):
    add_list(ws, '"On,Off"', rows_of(column_of(columns, "Doorstep Delivery (Overseas)")), "Channel")
    add_number_rule(ws, "decimal", 0.1, 999999, rows_of(column_of(columns, "Price")))
    add_number_rule(ws, "whole", 0, 999999, rows_of(column_of(columns, "Stock")))
    add_number_rule(ws, "decimal", 0.01, 1000, rows_of(column_of(columns, "Weight")))
    for name in ["Maximum Purchase Quantity", "Minimum Purchase Quantity"]:
        add_number_rule(ws, "whole", 1, 999999, rows_of(column_of(columns, name)))
    for name in ["Length", "Width", "Height"]:
        add_number_rule(ws, "whole", 1, 1000000, rows_of(column_of(columns, name)))
    add_number_rule(ws, "whole", 7, 30, rows_of(column_of(columns, "Pre-order DTS")))


def fill_guidance(wb, kind):
    ws = wb.create_sheet("Guidance")
    lines = [
        "How to use this template",
        "1. Fill in one product per row from row 7 of the Template sheet.",
        "2. Columns marked Mandatory must be filled; Conditional Mandatory depend on other columns.",
        "3. Do not change rows 1 to 6, the sheet names or the hidden sheets.",
        "4. Image columns take public image addresses (https://...).",
        "5. Save as .xlsx and upload it under Mass Upload.",
        "Template type: %s" % kind,
    ]
    for row, line in enumerate(lines, 1):
        ws.cell(row=row, column=1, value=line)
    ws["A1"].font = Font(bold=True, size=14)
    ws.column_dimensions["A"].width = 100


def fill_sample(wb, columns, category):
    ws = wb.create_sheet("Upload sample")
    for col, column in enumerate(columns, 1):
        ws.cell(row=1, column=col, value=column[1]).font = Font(bold=True)
    sample = {"Category": category, "Product Name": "Sample Product 100ml",
              "Product Description": "A sample product.\nMade in Japan.", "Price": "12.90",
              "Stock": "50", "SKU": "SAMPLE-001", "Cover image": "https://example.com/cover.jpg",
              "Weight": "0.25", "Doorstep Delivery (Overseas)": "On", "Brand": "No Brand",
              REGION_OF_ORIGIN: "Japan"}
    for col, column in enumerate(columns, 1):
        if column[1] in sample:
            ws.cell(row=2, column=col, value=sample[column[1]])


def fill_dts_range(wb):
    ws = wb.create_sheet("Pre-order DTS Range")
    ws.append(["Category", "Minimum DTS", "Maximum DTS"])
    for row in [["All categories", 7, 30], ["Food & Beverages", 7, 15], ["Beauty", 7, 30]]:
        ws.append(row)


def fill_hidden_brands_and_tax(wb):
    brands = wb.create_sheet("HiddenShopBrand")
    for row, brand in enumerate(BRANDS, 1):
        brands.cell(row=row, column=1, value=brand)
        brands.cell(row=row, column=2, value=str(1000 + row))
    brands.sheet_state = "hidden"
    tax = wb.create_sheet("HiddenTax")
    for row in [["Tax Code", "Rate"], ["GST-SR", "9%"], ["GST-ZR", "0%"], ["GST-ES", "Exempt"]]:
        tax.append(row)
    tax.sheet_state = "hidden"


def fill_attribute_sheets(wb, ws, columns, leaves):
    mapping = wb.create_sheet("Attribute value mapping")
    mapping.append(["Attribute", "Column", "Values"])
    hidden_attr = wb.create_sheet("HiddenAttr")
    attr_col = 0
    for letter_col, column in enumerate(columns, 1):
        values = ATTRIBUTE_VALUES.get(column[1])
        if not values or not column[0].startswith("ps_product_global_attribute."):
            continue
        attr_col += 1
        code = column[0].split("|")[0]
        hidden_attr.cell(row=1, column=attr_col, value=code)
        for row, value in enumerate(values, 2):
            hidden_attr.cell(row=row, column=attr_col, value=value)
        mapping.append([column[1], get_column_letter(letter_col), ", ".join(values)])
        source = get_column_letter(attr_col)
        add_list(ws, "HiddenAttr!$%s$2:$%s$%d" % (source, source, len(values) + 1),
                 rows_of(get_column_letter(letter_col)), column[1])
    hidden_attr.sheet_state = "hidden"

    props = wb.create_sheet("HiddenCatProps")
    for col, column in enumerate(columns, 1):
        props.cell(row=1, column=col, value=column[0])
    for i, (leaf_id, path) in enumerate(leaves):
        row = 7 + i
        props.cell(row=row, column=1, value="%d-%s" % (leaf_id, path))
        for col, column in enumerate(columns, 1):
            if col > 35:
                state = ["MANDATORY", "OPTIONAL", "IRRELEVANT"][(leaf_id + col) % 3]
                props.cell(row=row, column=col, value=state if column[1] != "Brand" else "MANDATORY")
    props.sheet_state = "hidden"
    last = 6 + len(leaves)
    add_list(ws, "HiddenCatProps!$A$7:$A$%d" % last, rows_of("A"), "Category")
    wb.defined_names.append(DefinedName("CategoryList", attr_text="HiddenCatProps!$A$7:$A$%d" % last))

    prohibited = wb.create_sheet("FilterProhibitCat")
    prohibited.append(["Category ID", "Reason"])
    prohibited.append([leaves[-1][0], "Restricted for cross-border sellers"])
    prohibited.sheet_state = "hidden"

    brand_col = column_of(columns, "Brand")
    add_list(ws, "HiddenShopBrand!$A$1:$A$%d" % len(BRANDS), rows_of(brand_col), "Brand")


def build(kind, top_category, leaves):
    columns = template_columns(kind)
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    fill_guidance(wb, kind)
    ws = wb.create_sheet("Template")
    write_header(ws, kind, columns, top_category)
    add_common_validations(ws, columns)
    fill_sample(wb, columns, top_category)
    fill_dts_range(wb)
    if kind != "basic":
        fill_attribute_sheets(wb, ws, columns, leaves)
    fill_hidden_brands_and_tax(wb)
    wb.active = 1
    wb.properties.creator = "Shopee"
    wb.properties.created = FIXED_TIME
    wb.properties.modified = FIXED_TIME
    os.makedirs(OUT_DIR, exist_ok=True)
    buf = io.BytesIO()
    wb.save(buf)
    with open(os.path.join(OUT_DIR, kind + ".xlsx"), "wb") as f:
        f.write(to_shared_strings(buf.getvalue()))
    return columns


INLINE_CELL = re.compile(r'<c ([^>]*?)t="inlineStr"([^>]*)><is><t(?: xml:space="preserve")?>(.*?)</t></is></c>', re.S)
SST_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
SST_REL = ('<Relationship Id="rIdSst" '
           'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
           'Target="sharedStrings.xml"/>')
SST_TYPE = ('<Override PartName="/xl/sharedStrings.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')


def to_shared_strings(data):
    """Moves the cell texts into a shared-string table, as Excel stores them, and gives every
    entry a fixed time so that the generated files do not change from run to run."""
    strings, index = [], {}

    def shared(match):
        text = match.group(3)
        if text not in index:
            index[text] = len(strings)
            strings.append(text)
        return '<c %st="s"%s><v>%d</v></c>' % (match.group(1), match.group(2), index[text])

    src = zipfile.ZipFile(io.BytesIO(data))
    parts = {info.filename: src.read(info.filename) for info in src.infolist()}
    for name in parts:
        if name.startswith("xl/worksheets/sheet"):
            parts[name] = INLINE_CELL.sub(shared, parts[name].decode()).encode()
    items = "".join('<si><t xml:space="preserve">%s</t></si>' % s for s in strings)
    parts["xl/sharedStrings.xml"] = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                                     '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
                                     % (SST_NS, len(strings), len(strings), items)).encode()
    rels = "xl/_rels/workbook.xml.rels"
    parts[rels] = parts[rels].decode().replace("</Relationships>", SST_REL + "</Relationships>").encode()
    types = "[Content_Types].xml"
    parts[types] = parts[types].decode().replace("</Types>", SST_TYPE + "</Types>").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name, content in parts.items():
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME.timetuple()[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            dst.writestr(info, content)
    return out.getvalue()


def check(kind, columns, count, fixed):
    assert len(columns) == count, (kind, len(columns))
    for letter, name in fixed.items():
        col = openpyxl.utils.column_index_from_string(letter)
        assert columns[col - 1][1] == name, (kind, letter, columns[col - 1][1], name)


def main():
    common = {"A": "Category", "B": "Product Name", "C": "Product Description", "I": "Parent SKU",
              "P": "Price", "Q": "Stock", "R": "SKU", "U": "Cover image", "V": "Item Image 1",
              "AC": "Item Image 8", "AD": "Weight", "AH": "Doorstep Delivery (Overseas)",
              "AI": "Pre-order DTS"}
    check("basic", build("basic", "0", []), 36, dict(common, AJ="Fail Reason"))
    check("beauty", build("beauty", "100630", BEAUTY_LEAVES), 108,
          dict(common, AJ="Brand", AW=REGION_OF_ORIGIN, CO=INGREDIENT, DD="Fail Reason"))
    check("food_beverages", build("food_beverages", "100629", FOOD_LEAVES), 86,
          dict(common, AJ="Brand", AZ=REGION_OF_ORIGIN, BV=INGREDIENT, CH="Fail Reason"))


if __name__ == "__main__":
    main()
